/*
 * Reads values out of cJSON nodes, falling back to the caller's default when the node, the member
 * or its type is missing. A print is copied into a std::string and cJSON's buffer is freed.
 */
#include "helpers/json_util.h"

#include <cstdlib>

void JsonGetString(const cJSON* object, std::string& out, const std::string& fallback,
                   const char* key) {
  const cJSON* item = object != nullptr ? cJSON_GetObjectItem(object, key) : nullptr;
  if (cJSON_IsString(item) && item->valuestring != nullptr) {
    out = item->valuestring;
  } else {
    out = fallback;
  }
}

std::string JsonGetFirstString(const cJSON* node) {
  const cJSON* child = node != nullptr ? node->child : nullptr;
  if (cJSON_IsString(child) && child->valuestring != nullptr) return child->valuestring;
  return std::string();
}

int JsonGetInt(const cJSON* object, const char* key, int fallback) {
  const cJSON* item = object != nullptr ? cJSON_GetObjectItem(object, key) : nullptr;
  return cJSON_IsNumber(item) ? item->valueint : fallback;
}

int JsonArrayGetInt(int fallback, int index, const cJSON* array) {
  if (array == nullptr) return fallback;
  // A negative index is clamped to 0, so -1 reads the first element, not the last.
  const cJSON* item = cJSON_GetArrayItem(array, index < 0 ? 0 : index);
  return cJSON_IsNumber(item) ? item->valueint : fallback;
}

std::string JsonPrintUnformatted(const cJSON* node) {
  if (node == nullptr) return std::string();
  char* text = cJSON_PrintUnformatted(node);
  if (text == nullptr) return std::string();
  std::string out(text);
  // The printed text is cJSON's allocation; it is freed with cJSON_free once copied.
  cJSON_free(text);
  return out;
}
