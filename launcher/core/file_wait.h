// Waiting, within one budget, until nobody else holds any of a list of files.
#pragma once

#include <string>
#include <vector>

// One budget of ten one-second waits for the whole list until each file can be opened with no
// sharing, that is, until nobody else holds it. A file that is not there is held by nobody.
bool WaitUntilFree(const std::vector<std::wstring>& paths);
