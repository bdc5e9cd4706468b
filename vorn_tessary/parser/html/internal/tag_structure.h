// The structure of the document model that an HTML tag stands for, shared
// by the two HTML structure parsers: an exact, case-sensitive lookup.
//   tag_structure("h2") == "heading 2"; tag_structure("p") is empty.
#pragma once
#include <optional>
#include <string_view>

namespace vorn_tessary::parser::html {

// "h1" to "h6", "audio", "video", "footer", "header", "title", "table",
// "img" and "svg" have a structure; every other tag has none.
std::optional<std::string_view> tag_structure(std::string_view tag);

}  // namespace vorn_tessary::parser::html
