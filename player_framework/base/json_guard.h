// Frees a parsed JSON tree on every way out of the scope that parsed it.
#pragma once

#include <cjson/cJSON.h>

inline void FreeJson(cJSON** json) {
  if (json != nullptr && *json != nullptr) {
    cJSON_Delete(*json);
    *json = nullptr;
  }
}

class ScopedJson {
 public:
  explicit ScopedJson(cJSON* json = nullptr) : json_(json) {}
  ~ScopedJson() { FreeJson(&json_); }
  ScopedJson(const ScopedJson&) = delete;
  ScopedJson& operator=(const ScopedJson&) = delete;

  cJSON* Get() const { return json_; }
  cJSON* operator->() const { return json_; }
  explicit operator bool() const { return json_ != nullptr; }
  void Reset(cJSON* json = nullptr) {
    FreeJson(&json_);
    json_ = json;
  }

 private:
  cJSON* json_;
};
