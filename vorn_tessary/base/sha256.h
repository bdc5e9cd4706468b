// SHA-256 digests as lower-case hexadecimal text.
//   sha256_hex("abc") -> "ba7816bf..."
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary {

std::string sha256_hex(std::string_view data);

// Digest of a file's bytes, read in blocks. Raises FileNotFoundError or
// OSError when the file cannot be read.
std::string sha256_file_hex(const std::string& path);

}  // namespace vorn_tessary
