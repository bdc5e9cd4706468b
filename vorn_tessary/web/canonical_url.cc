#include "vorn_tessary/web/canonical_url.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <unicode/normalizer2.h>
#include <unicode/uidna.h>
#include <unicode/unistr.h>
#include <unicode/usprep.h>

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
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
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

// str.lower(), without the case mapping tables for ASCII text.
std::string lower(std::string_view s) {
  if (!is_ascii(s)) return to_lower(s);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "https:example.com", "https:/example.com" and "https:///example.com" all
// name the host example.com: a special scheme other than file skips any
// slashes and backslashes before its host.
std::string skip_authority_slashes(std::string url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon < 1) return url;
  if (url.compare(colon + 1, 2, "//") == 0 &&
      !(colon + 3 < url.size() && (url[colon + 3] == '/' || url[colon + 3] == '\\'))) {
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
  if (!is_special_scheme(lower(url.substr(0, colon)))) return;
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
    const std::string s = lower(segment);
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
  if (host.empty() ||
      std::string_view("0123456789abcdefxABCDEFX.").find(host.back()) == std::string_view::npos) {
    return host;
  }
  std::vector<std::string> parts = split(host, ".");
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string& last = parts.back();
  const auto all = [](std::string_view s, auto pred) {
    return std::all_of(s.begin(), s.end(), [&](char c) { return pred(static_cast<unsigned char>(c)); });
  };
  const bool hex_last =
      last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
      all(std::string_view(last).substr(2), [](unsigned char c) { return std::isxdigit(c) != 0; });
  if (!hex_last && (last.empty() || !all(last, [](unsigned char c) { return std::isdigit(c) != 0; })))
    return host;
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
      n = n * static_cast<unsigned>(base) + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                                      ? c - '0'
                                                                      : std::tolower(c) - 'a' + 10);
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

// RFC 3491 nameprep of one label, unassigned code points allowed, as
// Python's encodings.idna.nameprep has it; nullopt for a prohibited
// character or a bidi violation.
std::optional<icu::UnicodeString> nameprep(const icu::UnicodeString& label) {
  static UStringPrepProfile* const profile = [] {
    UErrorCode status = U_ZERO_ERROR;
    UStringPrepProfile* p = usprep_openByType(USPREP_RFC3491_NAMEPREP, &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  if (!profile) return std::nullopt;
  if (label.isEmpty()) return label;
  std::vector<UChar> out(static_cast<size_t>(label.length()) * 4 + 16);
  UErrorCode status = U_ZERO_ERROR;
  UParseError error;
  const int32_t n =
      usprep_prepare(profile, label.getBuffer(), label.length(), out.data(), static_cast<int32_t>(out.size()),
                     USPREP_ALLOW_UNASSIGNED, &error, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return icu::UnicodeString(out.data(), n);
}

// RFC 3492's Punycode of a label's code points (the part after "xn--").
std::string punycode(const icu::UnicodeString& label) {
  std::u32string cps;
  for (int32_t i = 0; i < label.length(); i = label.moveIndex32(i, 1))
    cps.push_back(static_cast<char32_t>(label.char32At(i)));
  constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  const auto digit = [](uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  const auto adapt = [&](uint32_t delta, uint32_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (char32_t c : cps) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
  }
  const auto basic = static_cast<uint32_t>(out.size());
  if (basic > 0) out.push_back('-');
  uint32_t n = 0x80, delta = 0, bias = 72, handled = basic;
  while (handled < cps.size()) {
    uint32_t m = 0x10FFFF + 1;
    for (char32_t c : cps) {
      if (c >= n && c < m) m = c;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : cps) {
      if (c < n) ++delta;
      if (c != n) continue;
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = k <= bias ? kTmin : k >= bias + kTmax ? kTmax : k - bias;
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

bool is_ascii(const icu::UnicodeString& s) {
  for (int32_t i = 0; i < s.length(); ++i) {
    if (s.charAt(i) >= 0x80) return false;
  }
  return true;
}

std::string utf8_of(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::optional<std::string> ascii_label(const icu::UnicodeString& label) {
  if (label.length() > 0 && label.length() < 64) return utf8_of(label);
  return std::nullopt;
}

// Python's encodings.idna.ToASCII of one label (IDNA 2003).
std::optional<std::string> idna2003_label(const icu::UnicodeString& label) {
  if (is_ascii(label)) return ascii_label(label);
  const std::optional<icu::UnicodeString> prepped = nameprep(label);
  if (!prepped) return std::nullopt;
  if (is_ascii(*prepped)) return ascii_label(*prepped);
  if (prepped->startsWith(icu::UnicodeString(u"xn--"))) return std::nullopt;
  std::string encoded = "xn--" + punycode(*prepped);
  if (encoded.size() >= 64) return std::nullopt;
  return encoded;
}

constexpr UChar kSharpS = 0x00DF, kFinalSigma = 0x03C2;

// A label holding a sharp s or a final sigma keeps them, as browsers do
// (UTS #46 leaves these deviations alone where IDNA 2003 maps them to "ss"
// and "\u03c3", another domain): the text around them is nameprepped, the
// whole punycoded.
std::optional<std::string> deviation_label(const icu::UnicodeString& label) {
  icu::UnicodeString kept, piece;
  const auto flush = [&]() -> bool {
    const std::optional<icu::UnicodeString> prepped = nameprep(piece);
    if (!prepped) return false;
    kept += *prepped;
    piece.remove();
    return true;
  };
  for (int32_t i = 0; i < label.length(); ++i) {
    const UChar c = label.charAt(i);
    if (c != kSharpS && c != kFinalSigma) {
      piece += c;
      continue;
    }
    if (!flush()) return std::nullopt;
    kept += c;
  }
  if (!flush()) return std::nullopt;
  std::string encoded = "xn--" + punycode(kept);
  if (encoded.size() > 63) return std::nullopt;
  return encoded;
}

// A non-ASCII host (percent-decoded and lower-cased) encoded as the crawl's
// URL library encodes it: NFKC, then Python's "idna" codec label by label
// (its dots are ".", U+3002, U+FF0E and U+FF61), the deviations kept as
// deviation_label keeps them. nullopt where the codec refuses (an empty or
// over-long label, a prohibited character, a bidi violation).
std::optional<std::string> idna_host(const std::string& host) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::UnicodeString normalized = nfkc->normalize(icu::UnicodeString::fromUTF8(host), status);
  if (U_FAILURE(status)) return std::nullopt;
  const bool deviations = normalized.indexOf(kSharpS) >= 0 || normalized.indexOf(kFinalSigma) >= 0;
  if (!deviations && is_ascii(normalized)) {
    const std::vector<std::string> labels = split(utf8_of(normalized), ".");
    for (size_t i = 0; i < labels.size(); ++i) {
      if ((i + 1 < labels.size() && labels[i].empty()) || labels[i].size() >= 64) return std::nullopt;
    }
    return utf8_of(normalized);
  }
  std::vector<icu::UnicodeString> labels(1);
  for (int32_t i = 0; i < normalized.length(); ++i) {
    const UChar c = normalized.charAt(i);
    if (c == u'.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61)
      labels.emplace_back();
    else
      labels.back() += c;
  }
  const bool trailing_dot = labels.size() > 1 && labels.back().isEmpty();
  if (trailing_dot) labels.pop_back();
  std::string out;
  for (const icu::UnicodeString& label : labels) {
    const bool deviant = label.indexOf(kSharpS) >= 0 || label.indexOf(kFinalSigma) >= 0;
    const std::optional<std::string> encoded = deviant ? deviation_label(label) : idna2003_label(label);
    if (!encoded) return std::nullopt;
    if (!out.empty()) out += '.';
    out += *encoded;
  }
  if (trailing_dot) out += '.';
  return out;
}

// The host of a special URL before IDNA: percent escapes decoded (bytes that
// are no UTF-8 read as U+FFFD), lower-cased, a capital sigma as the small
// one wherever it stands.
std::string domain(const std::string& host) {
  std::string decoded;
  if (host.find('%') == std::string::npos) {
    decoded = host;
  } else {
    append_utf8_replace(url::unquote_to_bytes(host), decoded);
  }
  if (is_ascii(decoded)) return lower(decoded);
  std::string unsigma;
  for (size_t i = 0; i < decoded.size(); ++i) {
    if (decoded.compare(i, 2, "\u03a3") == 0) {
      unsigma += "\u03c3";
      ++i;
    } else {
      unsigma += decoded[i];
    }
  }
  return to_lower(unsigma);
}

// The host of a special URL as it is written out: `written` (the host as
// the URL has it) through domain() and idna_host(), else `hostname` (the
// host lower-cased, undecoded) where IDNA refuses it, then in IPv4 form
// when it ends in a number. Raises ValueError for a host holding a code
// point no domain may hold ("/", "@", "%", "<", a backslash, ...): decoded
// escapes could otherwise move the authority's end.
std::string special_host(const std::string& written, const std::string& hostname) {
  const std::string decoded = domain(written);
  std::string host;
  if (is_ascii(decoded)) {
    host = decoded;
  } else {
    // Delimiters decoded from escapes are no part of a domain.
    if (decoded.find_first_of("@:#?") != std::string::npos) {
      throw ValueError("'" + decoded + "' contains a forbidden domain code point");
    }
    host = idna_host(decoded).value_or(hostname);
  }
  static constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|\x7f";
  for (char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || kForbidden.find(c) != std::string_view::npos) {
      throw ValueError("'" + host + "' contains a forbidden domain code point");
    }
  }
  return ipv4_host(host);
}

// The host of a URL of another scheme: opaque, kept in its case and
// percent-encoded. Raises ValueError for a forbidden host code point.
std::string opaque_host(const std::string& host) {
  static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
  if (host.find_first_of(kForbidden) != std::string::npos) {
    throw ValueError("'" + host + "' contains a forbidden host code point");
  }
  return url::quote(host, "!$&'()*+,;=%");
}

// A URL split as the crawl's URL library splits it. It differs from
// urlsplit where urlsplit is not what browsers do: brackets in the user
// info are ordinary characters, and the parts come back whole.
struct UrlParts {
  url::SplitResult split;
  std::optional<std::string> username, password, hostname;
  std::optional<int> port;
};

UrlParts split_url(std::string_view input) {
  UrlParts out;
  url::SplitResult& s = out.split;
  std::string_view rest = input;
  const size_t colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
      std::all_of(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      })) {
    s.scheme = lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    const size_t end = std::min(rest.find_first_of("/?#", 2), rest.size());
    s.netloc = std::string(rest.substr(2, end - 2));
    rest.remove_prefix(end);
    const bool open = s.netloc.find('[') != std::string::npos,
               close = s.netloc.find(']') != std::string::npos;
    if (open != close) throw ValueError("Invalid IPv6 URL");
    if (open) {
      const size_t at = s.netloc.rfind('@');
      const std::string_view host_port =
          std::string_view(s.netloc).substr(at == std::string::npos ? 0 : at + 1);
      const size_t bracket = host_port.find('[');
      if (bracket == std::string_view::npos) {
        // Brackets only in the user info leave an ordinary host.
        if (host_port.find(']') != std::string_view::npos) throw ValueError("Invalid IPv6 URL");
      } else {
        if (bracket > 0) throw ValueError("Invalid IPv6 URL");
        const size_t end_bracket = host_port.find(']');
        if (end_bracket != std::string_view::npos && end_bracket + 1 < host_port.size() &&
            host_port[end_bracket + 1] != ':') {
          throw ValueError("Invalid IPv6 URL");
        }
        url::check_bracketed_host(std::string(host_port.substr(1, end_bracket - 1)));
      }
    }
  }
  url::check_netloc(s.netloc);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    s.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    s.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  s.path = std::string(rest);

  const size_t at = s.netloc.rfind('@');
  std::string_view hostinfo = s.netloc;
  if (at != std::string::npos) {
    const std::string_view userinfo = std::string_view(s.netloc).substr(0, at);
    const size_t sep = userinfo.find(':');
    out.username = std::string(userinfo.substr(0, sep));
    if (sep != std::string_view::npos) out.password = std::string(userinfo.substr(sep + 1));
    hostinfo.remove_prefix(at + 1);
  }
  std::string_view host, port;
  if (const size_t open = hostinfo.find('['); open != std::string_view::npos) {
    const std::string_view bracketed = hostinfo.substr(open + 1);
    const size_t close = bracketed.find(']');
    host = bracketed.substr(0, close);
    if (close != std::string_view::npos) {
      const std::string_view after = bracketed.substr(close + 1);
      if (const size_t c = after.find(':'); c != std::string_view::npos) port = after.substr(c + 1);
    }
  } else {
    const size_t c = hostinfo.find(':');
    host = hostinfo.substr(0, c);
    if (c != std::string_view::npos) port = hostinfo.substr(c + 1);
  }
  if (!s.netloc.empty() || at != std::string::npos) {
    const size_t percent = host.find('%');
    out.hostname = lower(host.substr(0, percent));
    if (percent != std::string_view::npos) out.hostname->append(host.substr(percent));
  }
  if (!port.empty()) {
    url::NetlocParts n;
    n.raw_port = std::string(port);
    out.port = n.port();
  }
  return out;
}

// urlunsplit as newer Pythons write it: a path starting with "//" keeps an
// empty authority in front of it ("sc:////x" stays as it is).
std::string unsplit(const url::SplitResult& p) {
  std::string path = p.path;
  if (!p.netloc.empty()) {
    if (!path.empty() && path[0] != '/') path.insert(0, "/");
    path = "//" + p.netloc + path;
  } else if (path.starts_with("//") ||
             (!p.scheme.empty() && url::uses_netloc(p.scheme) && (path.empty() || path[0] == '/'))) {
    path = "//" + path;
  }
  std::string out = p.scheme.empty() ? "" : p.scheme + ":";
  out += path;
  if (!p.query.empty()) out += "?" + p.query;
  if (!p.fragment.empty()) out += "#" + p.fragment;
  return out;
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
                                     static_cast<int32_t>(dest.size()), UIDNA_DEFAULT, &parse_error, &status);
#pragma GCC diagnostic pop
  if (U_FAILURE(status)) return std::string(netloc);
  std::string out;
  icu::UnicodeString(dest.data(), n).toUTF8String(out);
  return out;
}

namespace {

// The safe URL's parts, as safe_url_string writes them out.
url::SplitResult safe_parts(std::string_view url, std::string_view encoding) {
  const std::string stripped = skip_authority_slashes(strip_url(url));
  std::string cleaned = stripped;
  backslashes_as_slashes(cleaned);
  const UrlParts parts = split_url(cleaned);
  const url::SplitResult& in = parts.split;
  const bool special = is_special_scheme(in.scheme);
  std::string netloc;
  if (parts.username) {
    netloc += url::quote(url::unquote_to_bytes(*parts.username), kUserinfoSafest);
    if (parts.password) netloc += ":" + url::quote(url::unquote_to_bytes(*parts.password), kUserinfoSafest);
    netloc += "@";
  }
  if (parts.hostname) {
    const std::string after_at = in.netloc.substr(in.netloc.rfind('@') + 1);
    if (parts.hostname->find(':') != std::string::npos) {
      netloc += "[" + *parts.hostname + "]";
    } else if (!special) {
      const std::string host = after_at.substr(0, after_at.find(':'));
      if (host.empty()) throw ValueError("'" + std::string(url) + "' has userinfo or a port but no host");
      netloc += opaque_host(host);
    } else {
      // A bracketed host that is no IPv6 address ("[v1.x]") loses its brackets.
      const bool bracketed = after_at.find('[') != std::string::npos;
      netloc +=
          special_host(bracketed ? *parts.hostname : after_at.substr(0, after_at.find(':')), *parts.hostname);
    }
  }
  if (parts.port) netloc += ":" + std::to_string(*parts.port);

  url::SplitResult safe;
  safe.scheme = in.scheme;
  safe.netloc = std::move(netloc);
  safe.path = url::quote(in.path, kPathSafest);
  if (safe.path.starts_with("/")) {
    safe.path = remove_dot_segments(safe.path);
    // A path starting with "//" and no authority to tell it from one gets
    // a "/." in front, so that it does not read as an authority again.
    const std::string_view after_scheme =
        std::string_view(stripped).substr(in.scheme.empty() ? 0 : in.scheme.size() + 1);
    if (safe.path.starts_with("//") && safe.netloc.empty() && !special && !after_scheme.starts_with("//")) {
      safe.path.insert(0, "/.");
    }
  }
  // The path of a special URL is never empty: "https://h" is "https://h/".
  if (safe.path.empty() && special) safe.path = "/";
  safe.query = url::quote(encode_or_utf8(in.query, encoding), special ? kSpecialQuerySafest : kPathSafest);
  safe.fragment = url::quote(encode_or_utf8(in.fragment, encoding), kPathSafest);
  return safe;
}

}  // namespace

std::string safe_url_string(std::string_view url, std::string_view encoding) {
  return unsplit(safe_parts(url, encoding));
}

std::string canonicalize_url(std::string_view url, bool keep_blank_values, bool keep_fragments) {
  url::SplitResult parts = safe_parts(url, "utf-8");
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
  std::string host = lower(at == std::string::npos ? parts.netloc : parts.netloc.substr(at + 1));
  if (host.ends_with(':')) host.pop_back();
  url::SplitResult out;
  out.scheme = parts.scheme;
  out.netloc = normalize_ipv6_host(userinfo + host);
  out.path = params.empty() ? std::move(path) : path + ";" + params;
  out.query = std::move(query);
  out.fragment = keep_fragments ? parts.fragment : "";
  return unsplit(out);
}

std::string request_url(std::string_view url, std::string_view encoding) {
  std::string safe = safe_url_string(url, encoding);
  if (safe.find("://") == std::string::npos && !safe.starts_with("about:") && !safe.starts_with("data:")) {
    throw ValueError("Missing scheme in request url: " + safe);
  }
  return safe;
}

}  // namespace vorn_tessary::web
