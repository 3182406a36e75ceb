// One process-wide counter numbering every player object and every player session from 1,
// so no two of them in a process ever share a number.
#pragma once

int NextInstanceId();
