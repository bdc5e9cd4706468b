#include "vorn_tessary/web/canonical_url.h"

#include <unicode/uidna.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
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
  const url::SplitResult parts = url::urlsplit(strip_url(url));
  const url::NetlocParts net = url::netloc_parts(parts.netloc);
  std::string netloc;
  if (net.username || net.password) {
    if (net.username) netloc += url::quote(url::unquote(*net.username), kUserinfoSafest);
    if (net.password) netloc += ":" + url::quote(url::unquote(*net.password), kUserinfoSafest);
    netloc += "@";
  }
  if (net.hostname) {
    const bool ipv6 = parts.netloc.find('[') != std::string::npos;
    const std::string host =
        is_ascii(*net.hostname) ? *net.hostname : idna_encode(*net.hostname);
    netloc += ipv6 ? "[" + host + "]" : host;
  }
  if (const std::optional<int> port = net.port()) netloc += ":" + std::to_string(*port);

  url::SplitResult safe;
  safe.scheme = parts.scheme;
  safe.netloc = std::move(netloc);
  safe.path = url::quote(parts.path, kPathSafest);
  safe.query = url::quote(encode_or_utf8(parts.query, encoding),
                          is_special_scheme(parts.scheme) ? kSpecialQuerySafest : kPathSafest);
  safe.fragment = url::quote(encode_or_utf8(parts.fragment, encoding), kPathSafest);
  return url::urlunsplit(safe);
}

std::string canonicalize_url(std::string_view url, bool keep_blank_values, bool keep_fragments) {
  const url::ParseResult parts = url::urlparse(strip_url(url));
  const std::string netloc = idna_encode(parts.netloc);
  const std::string path = url::quote(parts.path, kPathSafe);
  const std::string params = url::quote(parts.params, kSafe);
  const std::string query = url::quote(parts.query, kSafe);
  const std::string fragment = url::quote(parts.fragment, kSafe);

  // The query's names and values as raw bytes, sorted, and written again.
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    const size_t end = query.find_first_of("&;", start);
    const std::string_view field =
        std::string_view(query).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!field.empty()) {
      const size_t eq = field.find('=');
      if (eq != std::string_view::npos || keep_blank_values) {
        std::string name(field.substr(0, eq));
        std::string value(eq == std::string_view::npos ? "" : field.substr(eq + 1));
        if (!value.empty() || keep_blank_values) {
          std::replace(name.begin(), name.end(), '+', ' ');
          std::replace(value.begin(), value.end(), '+', ' ');
          pairs.emplace_back(url::unquote_to_bytes(name), url::unquote_to_bytes(value));
        }
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::sort(pairs.begin(), pairs.end());

  // Escapes in the path decoded and written again, except the ones of "/"
  // and "?", which would change what the path means.
  std::string guarded;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() &&
        (path[i + 1] == '2' || path[i + 1] == '3') &&
        ((path[i + 1] == '2' && (path[i + 2] == 'f' || path[i + 2] == 'F')) ||
         (path[i + 1] == '3' && (path[i + 2] == 'f' || path[i + 2] == 'F')))) {
      guarded += "%25";
      guarded += path[i + 1];
      guarded += 'F';
      i += 2;
    } else {
      guarded += path[i];
    }
  }
  std::string new_path = url::quote(url::unquote_to_bytes(guarded), kPathSafe);
  if (new_path.empty()) new_path = "/";

  std::string host = to_lower(netloc);
  while (!host.empty() && host.back() == ':') host.pop_back();
  url::ParseResult out;
  out.scheme = parts.scheme;
  out.netloc = std::move(host);
  out.path = std::move(new_path);
  out.params = params;
  out.query = url::urlencode(pairs);
  out.fragment = keep_fragments ? fragment : "";
  return url::urlunparse(out);
}

std::string request_url(std::string_view url, std::string_view encoding) {
  std::string safe = safe_url_string(url, encoding);
  if (safe.find('#') != std::string::npos) {
    url::ParseResult parts = url::urlparse(safe);
    if (parts.fragment.starts_with("!")) {
      const std::string state = parts.fragment.substr(1);
      parts.fragment.clear();
      url::SplitResult split = url::urlsplit(url::urlunparse(parts));
      std::vector<std::pair<std::string, std::string>> args;
      url::QslOptions keep_blank;
      keep_blank.keep_blank_values = true;
      bool replaced = false;
      for (auto& [name, value] : url::parse_qsl(split.query, keep_blank)) {
        if (name != "_escaped_fragment_") {
          args.emplace_back(std::move(name), std::move(value));
        } else if (!replaced) {
          args.emplace_back(name, state);
          replaced = true;
        }
      }
      if (!replaced) args.emplace_back("_escaped_fragment_", state);
      split.query = url::urlencode(args);
      safe = url::urlunsplit(split);
    }
  }
  if (safe.find("://") == std::string::npos && !safe.starts_with("about:") &&
      !safe.starts_with("data:")) {
    throw ValueError("Missing scheme in request url: " + safe);
  }
  return safe;
}

}  // namespace vorn_tessary::web
