#include "vorn_privacy/language_detector.h"

#include <cstdio>  // CLD2's header needs it first

#include <cld2/public/compact_lang_det.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_privacy {

std::string detect_language(std::string_view text) {
  // CLD2 reads strict UTF-8 only: a text with a bad byte is cut there.
  const size_t bad = vorn_tessary::invalid_utf8_at(text);
  if (bad != std::string_view::npos) text = text.substr(0, bad);
  CLD2::Language top3[3];
  int percent3[3];
  int text_bytes = 0;
  bool reliable = false;
  const CLD2::Language language = CLD2::DetectLanguageSummary(text.data(), static_cast<int>(text.size()),
                                                              true, top3, percent3, &text_bytes, &reliable);
  if (text_bytes == 0 || language == CLD2::UNKNOWN_LANGUAGE) {
    throw vorn_tessary::ValueError("No features in text.");
  }
  const std::string code = CLD2::LanguageCode(language);
  // CLD2's codes where the detector writes others.
  if (code == "zh") return "zh-cn";
  if (code == "zh-Hant") return "zh-tw";
  if (code == "iw") return "he";
  return code;
}

}  // namespace vorn_privacy
