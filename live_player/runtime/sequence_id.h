// One process-wide sequence of the live player: worker call ids and control-link "context"
// values. The first value is 10001; after 2147483647 it wraps to negative values.
#pragma once

int NextSequenceId();
