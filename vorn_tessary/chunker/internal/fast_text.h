// Text measures the chunkers run over whole chunk and table texts.
//   size_t n = utf8_length(text);   // len() of well-formed UTF-8
#pragma once
#include <cstddef>
#include <string_view>

namespace vorn_tessary::chunker {

// Code points of well-formed UTF-8 (the bytes that do not continue a
// sequence).
size_t utf8_length(std::string_view s);

}  // namespace vorn_tessary::chunker
