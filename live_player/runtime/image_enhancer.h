// The decoder's picture settings: the "/picenhparam" answer, overridden by a local
// "ImageEnhancer.conf". Levels are kept even when their filter is off.
#pragma once

#include <cstdint>
#include <string>

struct ImageEnhancerSettings {
  bool useDxva = false;
  bool enhancerOn = false;  // some filter's "enable" is exactly 1
  int32_t saturationEnable = 0;
  int32_t saturationLevel = 0;
  int32_t usmEnable = 0;
  int32_t usmLevel = 0;
  int32_t lumaContrastEnable = 0;
  int32_t lumaIncrement = 0;
  int32_t contrastLevel = 0;
};

// useDxva and enhancerOn are reset first on every call; "pic_enh_stage_4" (when present)
// sets all seven numbers, with defaults for missing items. Text that is not JSON only resets.
void ParseImageEnhancerConfig(const std::string& text, ImageEnhancerSettings& settings);
