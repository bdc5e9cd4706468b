// Language of a text over CLD2, answering as the langdetect detector does:
// its language codes ("en", "id", "zh-cn", "he"), and for a text without
// letters the error "No features in text.".
//   std::string code = detect_language("Pemerintah daerah wajib ...");  // "id"
// Thread-safe (CLD2's tables are read-only).
#pragma once
#include <string>
#include <string_view>

namespace vorn_privacy {

// Raises ValueError "No features in text." when the text holds no letters
// or no language can be told.
std::string detect_language(std::string_view text);

}  // namespace vorn_privacy
