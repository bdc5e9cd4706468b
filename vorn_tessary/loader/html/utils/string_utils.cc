/*
 * Text helpers that read UTF-8 bytes through a view and return new strings, leaving the input
 * untouched.
 */
#include "vorn_tessary/loader/html/utils/string_utils.h"

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary::loader::html {

std::string StringUtils::clean_text(std::string_view text) {
  // "[\n\r\t]+" -> " ", then "\s+" -> " ", then strip: one pass, as each
  // run of whitespace ends as one space and the ends go.
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const auto c = static_cast<unsigned char>(text[i]);
    // Both branches move i past the character: an ASCII byte is its own code point, and
    // next_code_point decodes a longer sequence.
    const char32_t cp = c < 0x80 ? (++i, c) : next_code_point(text, i);
    if (is_py_whitespace(cp)) {
      // Leading white space leaves the flag false because out is still empty; trailing white space
      // sets it, but no later character arrives to write the space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string StringUtils::remove_extension(std::string_view file_name) {
  // A leading dot counts too, so ".env" gives an empty name.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::string(file_name);
  return std::string(file_name.substr(0, dot));
}

std::string StringUtils::append_character(std::string_view text, std::string_view new_char) {
  // Just one newline is moved behind the new text: "abc\n\n" with "x" gives "abc\n x\n".
  if (text.ends_with('\n')) {
    return std::string(text.substr(0, text.size() - 1)) + " " + std::string(new_char) + "\n";
  }
  return std::string(text) + " " + std::string(new_char);
}

}  // namespace vorn_tessary::loader::html
