#include "vorn_tessary/web/canonical_url.h"

#include <arpa/inet.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/response_encoding.h"

namespace vorn_tessary::web {
namespace {

// RFC 3986's reserved and unreserved sets as the quoting below needs them
// (ASCII letters, digits and "_.-~" are always safe).
constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";
const std::string kSafe = std::string(kReserved) + "|%";
const std::string kPathSafe = [] {
  std::string s = kSafe;
  s.erase(std::remove(s.begin(), s.end(), '#'), s.end());
  return s;
}();
// The characters safe in every URL standard at once, per component.
constexpr std::string_view kUserinfoSafest = "!$&'()*+,";
constexpr std::string_view kPathSafest = ":/?@!$&'()*+,;=%";
constexpr std::string_view kSpecialQuerySafest = ":/?@!$&()*+,;=%";

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" ||
         scheme == "ws" || scheme == "wss";
}

// The schemes whose last path segment may carry ";params" (urllib's uses_params).
bool is_params_scheme(std::string_view scheme) {
  for (std::string_view s : {"", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp", "rtsps",
                             "rtspu", "sip", "sips", "mms", "sftp", "tel"}) {
    if (scheme == s) return true;
  }
  return false;
}

// An IPv6 host written in its shortest form ("[::0:1]" is "[::1]").
std::string normalize_ipv6_host(const std::string& netloc) {
  const size_t open = netloc.find('[');
  if (open == std::string::npos) return netloc;
  const size_t close = netloc.find(']', open);
  if (close == std::string::npos) return netloc;
  const std::string address = netloc.substr(open + 1, close - open - 1);
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return netloc;
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, &v6, text, sizeof text)) return netloc;
  return netloc.substr(0, open + 1) + text + netloc.substr(close);
}

// Leading and trailing C0 controls and spaces off, tabs and line breaks out.
std::string strip_url(std::string_view url) {
  size_t begin = 0, end = url.size();
  while (begin < end && static_cast<unsigned char>(url[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(url[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (char c : url.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// "https:example.com", "https:/example.com" and "https:///example.com" all
// name the host example.com: a special scheme other than file skips any
// slashes and backslashes before its host.
std::string skip_authority_slashes(std::string url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon < 1) return url;
  if (url.compare(colon + 1, 2, "//") == 0 && !(colon + 3 < url.size() && (url[colon + 3] == '/' || url[colon + 3] == '\\'))) {
    return url;
  }
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return url;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return url;
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  if (!is_special_scheme(scheme) || scheme == "file") return url;
  size_t host = colon + 1;
  while (host < url.size() && (url[host] == '/' || url[host] == '\\')) ++host;
  if (host == url.size() || url[host] == '?' || url[host] == '#') return url;
  return scheme + "://" + url.substr(host);
}

// A special URL's backslashes before its query and fragment read as "/", as
// browsers read them: "https://evil.com\\@good.com/" is host evil.com.
void backslashes_as_slashes(std::string& url) {
  if (url.find('\\') == std::string::npos) return;
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return;
  if (!is_special_scheme(to_lower(url.substr(0, colon)))) return;
  const size_t cut = std::min(url.find('?'), url.find('#'));
  for (size_t i = colon; i < url.size() && i < cut; ++i) {
    if (url[i] == '\\') url[i] = '/';
  }
}

// "." and ".." segments of a path that starts with "/" resolved, their
// escaped spellings ("%2e") included; a closing dot segment leaves a "/".
std::string remove_dot_segments(const std::string& path) {
  if (path.find("/.") == std::string::npos && path.find("/%2") == std::string::npos) return path;
  auto dots = [](std::string_view segment) -> int {
    const std::string s = to_lower(segment);
    if (s == "." || s == "%2e") return 1;
    if (s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e") return 2;
    return 0;
  };
  const std::vector<std::string> segments = split(std::string_view(path).substr(1), "/");
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    const int d = dots(segments[i]);
    if (d == 2) {
      if (!out.empty()) out.pop_back();
    } else if (d == 0) {
      out.push_back(segments[i]);
    }
  }
  const std::string& last = segments.back();
  const int d = dots(last);
  if (d == 2) {
    if (!out.empty()) out.pop_back();
    out.emplace_back();
  } else if (d == 1) {
    out.emplace_back();
  } else {
    out.push_back(last);
  }
  std::string joined = "/";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '/';
    joined += out[i];
  }
  return joined;
}

// A host that ends in a number is an IPv4 address, written in any of the
// forms browsers read ("0x7f.1" is 127.0.0.1). Raises ValueError for one
// that ends in a number but is no address.
std::string ipv4_host(const std::string& host) {
  if (host.empty() || std::string_view("0123456789abcdefxABCDEFX.").find(host.back()) == std::string_view::npos) {
    return host;
  }
  std::vector<std::string> parts = split(host, ".");
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string& last = parts.back();
  const auto all = [](std::string_view s, auto pred) {
    return std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)); });
  };
  const bool hex_last = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
                        all(std::string_view(last).substr(2), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!hex_last && (last.empty() || !all(last, [](unsigned char c) { return std::isdigit(c) != 0; }))) return host;
  const ValueError invalid("'" + host + "' is not a valid IPv4 address");
  if (parts.size() > 4) throw invalid;
  std::vector<unsigned long long> numbers;
  for (const std::string& part : parts) {
    int base = 10;
    std::string_view digits = part;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      digits.remove_prefix(2);
      if (!all(digits, [](unsigned char c) { return std::isxdigit(c) != 0; })) throw invalid;
    } else if (!part.empty() && part[0] == '0') {
      base = 8;
      if (!all(digits, [](unsigned char c) { return c >= '0' && c <= '7'; })) throw invalid;
    } else if (part.empty() || !all(digits, [](unsigned char c) { return std::isdigit(c) != 0; })) {
      throw invalid;
    }
    // Past 2^40 no part can be valid; long runs of digits stay bounded.
    unsigned long long n = 0;
    for (char c : digits) {
      n = n * static_cast<unsigned>(base) + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
      if (n > (1ULL << 40)) throw invalid;
    }
    numbers.push_back(n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) throw invalid;
  }
  if (numbers.back() >= (1ULL << (8 * (5 - numbers.size())))) throw invalid;
  unsigned long long address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// The host of a special URL as browsers read it: percent escapes decoded
// (they must spell UTF-8), mapped and punycoded by UTS #46 (non-transitional:
// "stra\u00dfe" keeps its sharp s as "xn--strae-oqa"), lower-cased. A host
// the mapping refuses (an empty or over-long label among them) stays as
// `hostname` has it. Raises ValueError for a
// host holding a code point no domain may hold ("/", "@", "%", "<", a
// backslash, ...): decoded escapes could otherwise move the authority's end.
std::string special_host(const std::string& written, const std::string& hostname) {
  std::string decoded = written.find('%') == std::string::npos ? written : url::unquote_to_bytes(written);
  if (invalid_utf8_at(decoded) != std::string_view::npos) {
    throw ValueError("'" + written + "' is not a valid UTF-8 host");
  }
  std::string host;
  if (is_ascii(decoded)) {
    host = decoded;
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  } else {
    static UIDNA* const uts46 = [] {
      UErrorCode status = U_ZERO_ERROR;
      UIDNA* idna = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
      return U_FAILURE(status) ? nullptr : idna;
    }();
    // Hyphens may stand anywhere; a label longer than 63 bytes is refused.
    constexpr uint32_t kIgnored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string out(decoded.size() * 4 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t n = uts46 ? uidna_nameToASCII_UTF8(uts46, decoded.data(), static_cast<int32_t>(decoded.size()),
                                                     out.data(), static_cast<int32_t>(out.size()), &info, &status)
                            : 0;
    if (uts46 && U_SUCCESS(status) && (info.errors & ~kIgnored) == 0) {
      out.resize(static_cast<size_t>(n));
      host = std::move(out);
    } else {
      host = hostname;
    }
  }
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|\x7f";
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || kForbidden.find(c) != std::string_view::npos) {
      throw ValueError("'" + host + "' contains a forbidden domain code point");
    }
  }
  return host;
}

std::string encode_or_utf8(std::string_view text, std::string_view encoding) {
  if (std::optional<std::string> encoded = encode_text(text, encoding)) return *encoded;
  return std::string(text);
}

}  // namespace

std::string idna_encode(std::string_view netloc) {
  if (is_ascii(netloc)) return std::string(netloc);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(netloc.data(), static_cast<int32_t>(netloc.size())));
  std::vector<UChar> dest(static_cast<size_t>(source.length()) * 4 + 64);
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  // Python's "idna" codec is IDNA 2003 (nameprep, then punycode), which ICU
  // keeps only behind this deprecated call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const int32_t n = uidna_IDNToASCII(source.getBuffer(), source.length(), dest.data(),
                                     static_cast<int32_t>(dest.size()), UIDNA_DEFAULT,
                                     &parse_error, &status);
#pragma GCC diagnostic pop
  if (U_FAILURE(status)) return std::string(netloc);
  std::string out;
  icu::UnicodeString(dest.data(), n).toUTF8String(out);
  return out;
}

std::string safe_url_string(std::string_view url, std::string_view encoding) {
  std::string cleaned = skip_authority_slashes(strip_url(url));
  backslashes_as_slashes(cleaned);
  const url::SplitResult parts = url::urlsplit(cleaned);
  const bool special = is_special_scheme(parts.scheme);
  const url::NetlocParts net = url::netloc_parts(parts.netloc);
  std::string netloc;
  if (net.username || net.password) {
    if (net.username) netloc += url::quote(url::unquote(*net.username), kUserinfoSafest);
    if (net.password) netloc += ":" + url::quote(url::unquote(*net.password), kUserinfoSafest);
    netloc += "@";
  }
  if (net.hostname) {
    const bool ipv6 = parts.netloc.find('[') != std::string::npos;
    std::string host;
    if (special && !ipv6) {
      const size_t at = parts.netloc.rfind('@');
      const std::string written = parts.netloc.substr(at == std::string::npos ? 0 : at + 1);
      host = ipv4_host(special_host(written.substr(0, written.find(':')), *net.hostname));
    } else {
      host = is_ascii(*net.hostname) ? *net.hostname : idna_encode(*net.hostname);
    }
    netloc += ipv6 ? "[" + host + "]" : host;
  }
  if (const std::optional<int> port = net.port()) netloc += ":" + std::to_string(*port);

  url::SplitResult safe;
  safe.scheme = parts.scheme;
  safe.netloc = std::move(netloc);
  safe.path = url::quote(parts.path, kPathSafest);
  if (safe.path.starts_with("/")) safe.path = remove_dot_segments(safe.path);
  // The path of a special URL is never empty: "https://h" is "https://h/".
  if (safe.path.empty() && special) safe.path = "/";
  safe.query = url::quote(encode_or_utf8(parts.query, encoding), special ? kSpecialQuerySafest : kPathSafest);
  safe.fragment = url::quote(encode_or_utf8(parts.fragment, encoding), kPathSafest);
  return url::urlunsplit(safe);
}

std::string canonicalize_url(std::string_view url, bool keep_blank_values, bool keep_fragments) {
  url::SplitResult parts = url::urlsplit(safe_url_string(url));
  // Only a ";" in the last segment starts the params.
  std::string params;
  if (is_params_scheme(parts.scheme)) {
    const size_t last_slash = parts.path.rfind('/');
    const size_t semi = parts.path.find(';', last_slash == std::string::npos ? 0 : last_slash + 1);
    if (semi != std::string::npos) {
      params = parts.path.substr(semi + 1);
      parts.path.erase(semi);
    }
  }

  // The query's names and values as raw bytes, split at "&" only, sorted,
  // and written again.
  std::string query;
  if (!parts.query.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& field : split(parts.query, "&")) {
      if (field.empty()) continue;
      const size_t eq = field.find('=');
      std::string name = field.substr(0, eq);
      std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
      if (!keep_blank_values && (eq == std::string::npos || value.empty())) continue;
      std::replace(name.begin(), name.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
      pairs.emplace_back(url::unquote_to_bytes(name), url::unquote_to_bytes(value));
    }
    if (pairs.size() > 1) std::sort(pairs.begin(), pairs.end());
    query = url::urlencode(pairs);
  }

  // Escapes in the path decoded and written again (upper case), except
  // those of "%", "/", ";" and "?", which would change what the path means.
  std::string path = "/";
  if (!parts.path.empty()) {
    std::string guarded;
    const std::string& p = parts.path;
    for (size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '%' && i + 2 < p.size()) {
        const char a = p[i + 1], b = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i + 2])));
        if ((a == '2' && (b == '5' || b == 'F')) || (a == '3' && (b == 'B' || b == 'F'))) {
          guarded += "%25";
          guarded += a;
          guarded += a == '2' && b == '5' ? p[i + 2] : b;
          i += 2;
          continue;
        }
      }
      guarded += p[i];
    }
    path = url::quote(url::unquote_to_bytes(guarded), kPathSafe);
  }

  // The host in lower case, without a trailing ":"; the user info as it is.
  const size_t at = parts.netloc.rfind('@');
  const std::string userinfo = at == std::string::npos ? "" : parts.netloc.substr(0, at + 1);
  std::string host = to_lower(at == std::string::npos ? parts.netloc : parts.netloc.substr(at + 1));
  if (host.ends_with(':')) host.pop_back();
  url::ParseResult out;
  out.scheme = parts.scheme;
  out.netloc = normalize_ipv6_host(userinfo + host);
  out.path = std::move(path);
  out.params = std::move(params);
  out.query = std::move(query);
  out.fragment = keep_fragments ? parts.fragment : "";
  return url::urlunparse(out);
}

std::string request_url(std::string_view url, std::string_view encoding) {
  std::string safe = safe_url_string(url, encoding);
  if (safe.find("://") == std::string::npos && !safe.starts_with("about:") &&
      !safe.starts_with("data:")) {
    throw ValueError("Missing scheme in request url: " + safe);
  }
  return safe;
}

}  // namespace vorn_tessary::web
