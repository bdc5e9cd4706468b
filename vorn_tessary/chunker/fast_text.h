// Text measures the chunkers run over whole chunk and table texts, in time
// that depends on the ends of the text only where possible.
//   std::string_view t = strip_ends(text);   // str.strip()
//   size_t n = utf8_length(t);               // len() of well-formed UTF-8
#pragma once
#include <cstddef>
#include <string_view>

namespace vorn_tessary::chunker {

// str.strip(): Python white space removed at both ends, reading only the
// code points it removes and the first kept one at each end.
std::string_view strip_ends(std::string_view s);

// Code points of well-formed UTF-8 (the bytes that do not continue a
// sequence).
size_t utf8_length(std::string_view s);

}  // namespace vorn_tessary::chunker
