#include "image_enhancer.h"

#include "base/json_guard.h"
#include "helpers/json_util.h"

namespace {

// cJSON's number as a 32-bit integer; the default for missing items and non-numbers.
// valueint is cJSON's own conversion, saturated at the int range, where a cast of a double
// outside it would be undefined.
int32_t NumberOr(const cJSON* object, const char* key, int32_t fallback) {
  const cJSON* item = object != nullptr ? cJSON_GetObjectItem(object, key) : nullptr;
  if (!cJSON_IsNumber(item)) return fallback;
  static_assert(sizeof(item->valueint) == sizeof(int32_t), "int is 32 bits on Windows");
  return item->valueint;
}

}  // namespace

void ParseImageEnhancerConfig(const std::string& text, ImageEnhancerSettings& s) {
  s.useDxva = false;
  s.enhancerOn = false;
  ScopedJson root(cJSON_Parse(text.c_str()));
  if (!root) return;
  const cJSON* dxva = cJSON_GetObjectItem(root.Get(), "use_dxva");
  if (cJSON_IsNumber(dxva)) s.useDxva = dxva->valuedouble != 0;
  const cJSON* stage = cJSON_GetObjectItem(root.Get(), "pic_enh_stage_4");
  if (stage == nullptr) return;
  const cJSON* sat = cJSON_GetObjectItem(stage, "AdjustSaturation");
  const cJSON* usm = cJSON_GetObjectItem(stage, "UsmSharpen");
  const cJSON* luma = cJSON_GetObjectItem(stage, "AdjustLuamAndContrast");
  s.saturationEnable = NumberOr(sat, "enable", 0);
  s.saturationLevel = NumberOr(sat, "level", 2);
  s.usmEnable = NumberOr(usm, "enable", 0);
  s.usmLevel = NumberOr(usm, "level", 4);
  s.lumaContrastEnable = NumberOr(luma, "enable", 0);
  s.lumaIncrement = NumberOr(luma, "increament", 0);
  s.contrastLevel = NumberOr(luma, "contrastLevel", 4);
  s.enhancerOn = s.saturationEnable == 1 || s.lumaContrastEnable == 1 || s.usmEnable == 1;
}
