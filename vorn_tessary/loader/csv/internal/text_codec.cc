/*
 * Turns bytes in a named encoding into UTF-8 and stops with an error at the first byte that does
 * not decode. The name is normalised first and picks the path: UTF-8 input is checked and copied
 * as it is, while other encodings go through iconv into a buffer that grows on demand. Both paths
 * report the offset of the bad byte, so a caller can decode the part before it.
 */
#include "vorn_tessary/loader/csv/internal/text_codec.h"

#include <cctype>
#include <cerrno>
#include <memory>

#include <fmt/format.h>
#include <iconv.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary::loader::csv::internal {
namespace {

// Python's codec lookup normalisation: lower case, "_" and " " as "-".
std::string normalized(std::string_view name) {
  std::string out;
  for (char c : name) {
    const char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += (l == '_' || l == ' ') ? '-' : l;
  }
  return out;
}

// Why the UTF-8 sequence at `at` is not valid, in Python's words.
std::string utf8_reason(std::string_view s, size_t at) {
  const unsigned char b = static_cast<unsigned char>(s[at]);
  // Bytes 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms,
  // and anything above 0xF4 would pass U+10FFFF.
  if (b < 0xC2 || b > 0xF4) return "invalid start byte";
  const size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
  for (size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return "unexpected end of data";
    const unsigned char c = static_cast<unsigned char>(s[at + k]);
    // Some lead bytes narrow the range of the second byte, to shut out overlong forms, surrogates
    // and values past U+10FFFF. For example, ED A0 80 fails at k = 1 because it would encode a
    // surrogate.
    const bool first_ok = k != 1 || ((b != 0xE0 || c >= 0xA0) && (b != 0xED || c < 0xA0) &&
                                     (b != 0xF0 || c >= 0x90) && (b != 0xF4 || c < 0x90));
    if ((c & 0xC0) != 0x80 || !first_ok) return "invalid continuation byte";
  }
  return "invalid continuation byte";
}

std::string decode_utf8_strict(std::string_view bytes, const char* codec) {
  const size_t bad = invalid_utf8_at(bytes);
  if (bad != std::string_view::npos) {
    throw UnicodeDecodeError(codec, std::string(bytes), bad, bad + 1, utf8_reason(bytes, bad));
  }
  return std::string(bytes);
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

}  // namespace

std::string decode_text(std::string_view bytes, std::string_view encoding) {
  const std::string name = normalized(encoding);
  if (name == "utf-8" || name == "utf8" || name == "u8" || name == "utf" || name == "cp65001") {
    return decode_utf8_strict(bytes, "utf-8");
  }
  if (name == "utf-8-sig" || name == "utf8-sig") {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    return decode_utf8_strict(bytes, "utf-8");
  }
  std::string iconv_name = name;
  if (name == "latin-1" || name == "latin1" || name == "l1" || name == "iso8859-1" || name == "8859") {
    iconv_name = "ISO-8859-1";
  }
  for (char& c : iconv_name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  iconv_t cd = iconv_open("UTF-8", iconv_name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) throw ValueError(fmt::format("unknown encoding: {}", encoding));
  std::unique_ptr<void, IconvCloser> guard(cd);
  // Only a first guess at the size. A hundred euro signs in cp1252 need 300 bytes and get 216, so
  // the loop doubles the buffer to 432 and goes on.
  std::string out(bytes.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  size_t done = 0;
  while (in_left > 0) {
    // Recomputed on each pass, because resizing may move the buffer; only the offset in done stays
    // valid.
    char* dst = out.data() + done;
    size_t out_left = out.size() - done;
    const size_t r = iconv(cd, &in, &in_left, &dst, &out_left);
    done = static_cast<size_t>(dst - out.data());
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // iconv leaves the input pointer at the sequence it could not convert, so the bytes consumed
    // give the error's offset. EINVAL means the input ended inside a sequence, and the error then
    // spans the rest.
    const size_t at = bytes.size() - in_left;
    throw UnicodeDecodeError(name, std::string(bytes), at, errno == EINVAL ? bytes.size() : at + 1,
                             errno == EINVAL ? "truncated data" : "invalid data");
  }
  out.resize(done);
  return out;
}

}  // namespace vorn_tessary::loader::csv::internal
