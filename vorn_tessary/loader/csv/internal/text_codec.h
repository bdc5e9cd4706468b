// Bytes in a named text encoding decoded to UTF-8, strictly, as Python's
// bytes.decode(encoding) does: UTF-8 by our own check, other encodings
// through glibc's iconv under Python's names ("latin-1", "cp1252",
// "utf-16", ...). Pure functions; thread-safe.
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary::loader::csv::internal {

// Raises UnicodeDecodeError at the first byte that does not decode (its
// text as Python's: "'utf-8' codec can't decode byte 0xff in position 0:
// invalid start byte"), ValueError("unknown encoding: x") for a name
// neither Python nor iconv knows.
std::string decode_text(std::string_view bytes, std::string_view encoding);

}  // namespace vorn_tessary::loader::csv::internal
