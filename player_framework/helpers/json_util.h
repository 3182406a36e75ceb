// Reads from parsed cJSON trees with defaults. Node arguments may be null (the default comes
// back); nothing here takes ownership of a node. Member lookup ignores letter case, as
// cJSON_GetObjectItem does.
#pragma once

#include <cjson/cJSON.h>

#include <string>

void JsonGetString(const cJSON* object, std::string& out, const std::string& fallback,
                   const char* key);
// The text of the node's first child when that child is a string, else empty.
std::string JsonGetFirstString(const cJSON* node);
int JsonGetInt(const cJSON* object, const char* key, int fallback);
// Index 0 and below read the first element; past the end gives the default.
int JsonArrayGetInt(int fallback, int index, const cJSON* array);
// Unformatted print of the node; empty for null.
std::string JsonPrintUnformatted(const cJSON* node);
