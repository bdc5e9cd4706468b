/*
 * Builds the message text of errors that need more than a plain string, and picks the exception
 * class for an errno. The two Unicode constructors format their message through decode_message or
 * encode_message and hand it to UnicodeError along with the unchanged fields. Spans are half-open,
 * while the messages print the last position inclusive.
 */
#include "vorn_tessary/base/py_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vorn_tessary/base/py_str_repr.h"

namespace vorn_tessary {

namespace {

std::string decode_message(const std::string& encoding, const std::string& object, size_t start, size_t end,
                           const std::string& reason) {
  char buf[96];
  // One bad byte is shown by value; a longer span, or a start past the object, gets the range
  // form, so start 2 and end 5 print as 2-4.
  if (end == start + 1 && start < object.size()) {
    std::snprintf(buf, sizeof buf, "can't decode byte 0x%02x in position %zu",
                  static_cast<unsigned char>(object[start]), start);
  } else {
    std::snprintf(buf, sizeof buf, "can't decode bytes in position %zu-%zu", start, end - 1);
  }
  return repr_str(encoding) + " codec " + buf + ": " + reason;
}

}  // namespace

// The strings are copied on, not moved: decode_message reads them in the same argument list, whose
// evaluation order is not fixed.
UnicodeDecodeError::UnicodeDecodeError(std::string encoding, std::string object, size_t start, size_t end,
                                       std::string reason)
    : UnicodeError(decode_message(encoding, object, start, end, reason), encoding, object, start, end,
                   reason) {}

namespace {

// The code point at byte `at` of UTF-8 `text` (a lone surrogate included).
char32_t code_point_at(const std::string& text, size_t& at) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(at);
  const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + n > text.size()) return static_cast<char32_t>(text[at++] & 0xFF);
  // The mask 0x7F >> n keeps the payload bits of the lead byte: for C3 A9, n is 2, C3 & 1F is 3,
  // and 3 << 6 | 29 gives E9.
  char32_t cp = n == 1 ? lead : lead & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) cp = (cp << 6) | (b(at + i) & 0x3F);
  at += n;
  return cp;
}

std::string encode_message(const std::string& encoding, const std::string& object, size_t start, size_t end,
                           const std::string& reason) {
  char buf[96];
  if (end == start + 1) {
    char32_t cp = 0;
    size_t at = 0;
    // `start` counts code points while the object is UTF-8, so the text is decoded from its
    // beginning until cp holds the character at `start`.
    for (size_t i = 0; i <= start && at < object.size(); ++i) cp = code_point_at(object, at);
    std::snprintf(buf, sizeof buf, "can't encode character '\\u%04x' in position %zu",
                  static_cast<unsigned>(cp), start);
  } else {
    std::snprintf(buf, sizeof buf, "can't encode characters in position %zu-%zu", start, end - 1);
  }
  return repr_str(encoding) + " codec " + buf + ": " + reason;
}

}  // namespace

UnicodeEncodeError::UnicodeEncodeError(std::string encoding, std::string object, size_t start, size_t end,
                                       std::string reason)
    : UnicodeError(encode_message(encoding, object, start, end, reason), encoding, object, start, end,
                   reason) {}

// The message holds the quoted form and key_ the raw one, so Python can apply its own repr to
// py_arg() without quoting twice.
KeyError::KeyError(const std::string& key) : PyError(repr_str(key)), key_(key) {}

void throw_os_error(int err, const std::string& path) {
  std::string msg = "[Errno " + std::to_string(err) + "] " + std::strerror(err) + ": " + repr_str(path);
  switch (err) {
    case ENOENT:
      throw FileNotFoundError(msg);
    case EACCES:
    case EPERM:
      throw PermissionError(msg);
    case EISDIR:
      throw IsADirectoryError(msg);
    default:
      throw OSError(msg);
  }
}

}  // namespace vorn_tessary
