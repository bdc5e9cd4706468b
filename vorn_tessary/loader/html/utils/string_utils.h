// StringUtils: the text operations of the HTML loaders. `clean_text` folds
// every run of whitespace (Python's str.isspace set) into one space and
// strips both ends; it runs on text runs, table cells and SVG markup.
// `remove_extension` and `append_character` are offered to hosts. Stateless.
//   StringUtils::clean_text(" a\t\n b ")  // "a b"
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary::loader::html {

struct StringUtils {
  // (Python's None gives "": the binding's part.)
  static std::string clean_text(std::string_view text);
  // The name up to its last "." ("archive.tar.gz" -> "archive.tar"); a name
  // without "." unchanged.
  static std::string remove_extension(std::string_view file_name);
  // text + " " + new_char, kept before a closing newline.
  static std::string append_character(std::string_view text, std::string_view new_char);
};

}  // namespace vorn_tessary::loader::html
