/*
 * Takes URLs apart, puts them back together and resolves one against another, and also handles
 * percent-encoding and query strings. urlsplit does the cutting and urlparse adds the params step;
 * urljoin sends both its arguments through urlparse, merges the pieces and hands them to
 * urlunparse, which ends in urlunsplit. Tables of schemes decide who has a network location, who
 * carries params and who can be resolved relatively. netloc_parts reads a network location without
 * validating it, and a port is checked only when port() is called.
 */
#include "vorn_tessary/utils/url_parse.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <arpa/inet.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_str_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::url {
namespace {

// The empty string stands in all three tables, so a URL without a scheme can be resolved
// relatively, have a network location and carry params.
constexpr std::array<std::string_view, 19> kUsesRelative = {
    "",    "ftp",      "http", "gopher", "nntp", "imap", "wais",    "file", "https", "shttp",
    "mms", "prospero", "rtsp", "rtspu",  "sftp", "svn",  "svn+ssh", "ws",   "wss"};
constexpr std::array<std::string_view, 25> kUsesNetloc = {
    "",        "ftp",   "http",  "gopher", "nntp",     "telnet", "imap",  "wais",  "file",
    "mms",     "https", "shttp", "snews",  "prospero", "rtsp",   "rtspu", "rsync", "svn",
    "svn+ssh", "sftp",  "nfs",   "git",    "git+ssh",  "ws",     "wss"};
constexpr std::array<std::string_view, 15> kUsesParams = {"",     "ftp",   "hdl",   "prospero", "http",
                                                          "imap", "https", "shttp", "rtsp",     "rtspu",
                                                          "sip",  "sips",  "mms",   "sftp",     "tel"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and pass
// as control characters.
bool c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string remove_unsafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\t' && c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

}  // namespace

bool uses_netloc(std::string_view scheme) { return listed(kUsesNetloc, scheme); }

void check_bracketed_host(const std::string& host) {
  // The pattern wants at least one hex digit, a dot and something after it: "v1.x" passes, "v1."
  // throws. An upper-case "V" goes on to the address checks below and throws there.
  if (!host.empty() && host[0] == 'v') {
    static const re::Pattern kFuture(R"(\Av[a-fA-F0-9]+\..+\Z)");
    if (!kFuture.match(host)) throw ValueError("IPvFuture address is invalid");
    return;
  }
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    throw ValueError("An IPv4 address cannot be in brackets");
  }
  const size_t percent = host.find('%');
  const std::string address = host.substr(0, percent);
  in6_addr v6;
  // inet_pton gets only the part before "%", so the zone needs its own test: "fe80::1%eth0"
  // passes, while "fe80::1%" throws for its empty zone. Without a "%", substr(0, npos) above has
  // taken the whole host.
  const bool scope_ok =
      percent == std::string::npos || (percent + 1 < host.size() && host.find('/') == std::string::npos);
  if (!scope_ok || inet_pton(AF_INET6, address.c_str(), &v6) != 1) {
    throw ValueError(repr_str(host) + " does not appear to be an IPv4 or IPv6 address");
  }
}

namespace {

// Expects a netloc that holds both brackets, which urlsplit has tested. They may sit in the
// userinfo, though, and then the plain host is checked as if it had been bracketed: "[u]@h" throws
// because "h" is not an IPv6 address.
void check_bracketed_netloc(std::string_view netloc) {
  const size_t at = netloc.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? netloc : netloc.substr(at + 1);
  const size_t open = host_port.find('[');
  std::string hostname;
  if (open != std::string_view::npos) {
    if (open > 0) throw ValueError("Invalid IPv6 URL");
    const std::string_view bracketed = host_port.substr(open + 1);
    const size_t close = bracketed.find(']');
    hostname = std::string(bracketed.substr(0, close));
    if (close != std::string_view::npos) {
      const std::string_view port = bracketed.substr(close + 1);
      // Only a port may follow the closing bracket: "[::1]:80" is accepted, "[::1]80" throws.
      if (!port.empty() && port[0] != ':') throw ValueError("Invalid IPv6 URL");
    }
  } else {
    hostname = std::string(host_port.substr(0, host_port.find(':')));
  }
  check_bracketed_host(hostname);
}

}  // namespace

void check_netloc(const std::string& netloc) {
  // ASCII text is its own NFKC form, so it needs no normalizing.
  if (std::all_of(netloc.begin(), netloc.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return;
  }
  // Delimiters already present are left out of the copy, so one found after normalization must
  // have come from some other character. "/" is not filtered because urlsplit ends the netloc
  // before the first one.
  std::string n;
  for (char c : netloc) {
    if (c != '@' && c != ':' && c != '#' && c != '?') n.push_back(c);
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return;
  std::string normalized;
  nfkc->normalize(icu::UnicodeString::fromUTF8(n), status).toUTF8String(normalized);
  if (U_FAILURE(status) || normalized == n) return;
  if (normalized.find_first_of("/?#@:") != std::string::npos) {
    throw ValueError("netloc '" + netloc + "' contains invalid characters under NFKC normalization");
  }
}

namespace {

// Searches only from the last "/", so "/a;x/b;y" gives "/a;x/b" and "y". For a path without a
// slash the caller must make sure there is a ";": otherwise i is npos, i + 1 wraps to 0 and the
// whole path comes back as both parts.
std::pair<std::string, std::string> split_params(const std::string& path) {
  size_t i;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    i = path.find(';', slash);
    if (i == std::string::npos) return {path, ""};
  } else {
    i = path.find(';');
  }
  return {path.substr(0, i), path.substr(i + 1)};
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

SplitResult urlsplit(std::string_view input, std::string_view default_scheme, bool allow_fragments) {
  // Only the front of the URL is trimmed, and trailing spaces stay; the default scheme is trimmed
  // at both ends.
  size_t start = 0;
  while (start < input.size() && c0_or_space(input[start])) ++start;
  std::string url = remove_unsafe(input.substr(start));
  size_t s0 = 0, s1 = default_scheme.size();
  while (s0 < s1 && c0_or_space(default_scheme[s0])) ++s0;
  while (s1 > s0 && c0_or_space(default_scheme[s1 - 1])) --s1;
  SplitResult out;
  out.scheme = remove_unsafe(default_scheme.substr(s0, s1 - s0));

  const size_t colon = url.find(':');
  // The text before the first colon is a scheme only if it starts with a letter and has nothing
  // but scheme characters. "1a:b" therefore stays a path under the default scheme, while
  // "localhost:80" becomes scheme "localhost" with path "80".
  if (colon != std::string::npos && colon > 0 && is_ascii_alpha(url[0]) &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), scheme_char)) {
    out.scheme = ascii_lower(std::string_view(url).substr(0, colon));
    url.erase(0, colon + 1);
  }
  if (url.starts_with("//")) {
    // With no delimiter find_first_of returns npos, which min turns into the end of the string, so
    // "//h" gives "h" and an empty path.
    const size_t end = std::min(url.find_first_of("/?#", 2), url.size());
    out.netloc = url.substr(2, end - 2);
    url.erase(0, end);
    const bool open = out.netloc.find('[') != std::string::npos;
    const bool close = out.netloc.find(']') != std::string::npos;
    if (open != close) throw ValueError("Invalid IPv6 URL");
    if (open) check_bracketed_netloc(out.netloc);
  }
  // When fragments are off, "#" still ends the netloc but stays in the text: "//h#f" gives netloc
  // "h" and path "#f".
  if (allow_fragments) {
    if (size_t hash = url.find('#'); hash != std::string::npos) {
      out.fragment = url.substr(hash + 1);
      url.erase(hash);
    }
  }
  if (size_t q = url.find('?'); q != std::string::npos) {
    out.query = url.substr(q + 1);
    url.erase(q);
  }
  check_netloc(out.netloc);
  out.path = std::move(url);
  return out;
}

ParseResult urlparse(std::string_view url, std::string_view scheme, bool allow_fragments) {
  SplitResult s = urlsplit(url, scheme, allow_fragments);
  ParseResult out{std::move(s.scheme), std::move(s.netloc),  std::move(s.path), "",
                  std::move(s.query),  std::move(s.fragment)};
  // The search for ";" is more than a shortcut, as split_params relies on one being there.
  if (listed(kUsesParams, out.scheme) && out.path.find(';') != std::string::npos) {
    auto [path, params] = split_params(out.path);
    out.path = std::move(path);
    out.params = std::move(params);
  }
  return out;
}

std::string urlunsplit(const SplitResult& p) {
  std::string url = p.path;
  if (!p.netloc.empty() || (!p.scheme.empty() && listed(kUsesNetloc, p.scheme) && !url.starts_with("//"))) {
    // Keeps a relative path from running into the host: "h" and "a" give "//h/a", not "//ha".
    if (!url.empty() && url[0] != '/') url.insert(0, "/");
    url = "//" + p.netloc + url;
  }
  if (!p.scheme.empty()) url = p.scheme + ":" + url;
  if (!p.query.empty()) url += "?" + p.query;
  if (!p.fragment.empty()) url += "#" + p.fragment;
  return url;
}

std::string urlunparse(const ParseResult& p) {
  std::string path = p.path;
  if (!p.params.empty()) path += ";" + p.params;
  return urlunsplit({p.scheme, p.netloc, std::move(path), p.query, p.fragment});
}

std::string urljoin(std::string_view base, std::string_view url, bool allow_fragments) {
  if (base.empty()) return std::string(url);
  if (url.empty()) return std::string(base);
  const ParseResult b = urlparse(base, "", allow_fragments);
  // The base scheme is passed as the default, so a reference without one inherits it and passes
  // the comparison below. A reference with a different scheme, such as "mailto:x" against an http
  // base, is returned as it came.
  ParseResult r = urlparse(url, b.scheme, allow_fragments);
  if (r.scheme != b.scheme || !listed(kUsesRelative, r.scheme)) return std::string(url);
  if (listed(kUsesNetloc, r.scheme)) {
    if (!r.netloc.empty()) return urlunparse(r);
    r.netloc = b.netloc;
  }
  if (r.path.empty() && r.params.empty()) {
    r.path = b.path;
    r.params = b.params;
    if (r.query.empty()) r.query = b.query;
    return urlunparse(r);
  }
  std::vector<std::string> base_parts = vorn_tessary::split(b.path, "/");
  // The last base segment is what a relative reference replaces: "/a/b" is reduced to "" and "a".
  // For "/a/b/" the empty last part stays for now and is dropped as an inner segment below.
  if (base_parts.back() != "") base_parts.pop_back();
  std::vector<std::string> segments;
  if (r.path.starts_with("/")) {
    segments = vorn_tessary::split(r.path, "/");
  } else {
    segments = std::move(base_parts);
    for (std::string& s : vorn_tessary::split(r.path, "/")) segments.push_back(std::move(s));
    // Empty inner segments would double slashes when joined again.
    if (segments.size() > 2) {
      std::vector<std::string> kept{segments.front()};
      for (size_t i = 1; i + 1 < segments.size(); ++i) {
        if (!segments[i].empty()) kept.push_back(std::move(segments[i]));
      }
      kept.push_back(std::move(segments.back()));
      segments = std::move(kept);
    }
  }
  // The leading empty segment that stands for the root can be popped too. Base "/a/b" with
  // "../../c" walks "", "a", "..", "..", "c" and leaves just "c"; with a netloc present,
  // urlunsplit puts the slash back.
  std::vector<std::string> resolved;
  for (const std::string& seg : segments) {
    if (seg == "..") {
      if (!resolved.empty()) resolved.pop_back();
    } else if (seg != ".") {
      resolved.push_back(seg);
    }
  }
  // A final dot segment names a directory, so an empty segment is added to give the trailing
  // slash: "/a/b/c" with ".." becomes "/a/".
  if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
  std::string joined;
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (i) joined += '/';
    joined += resolved[i];
  }
  r.path = joined.empty() ? "/" : std::move(joined);
  return urlunparse(r);
}

std::string unquote(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // Text that is already non-ASCII is copied through unchanged and ends the run of escapes
    // before it.
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      size_t j = i;
      while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80) ++j;
      out.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    // The whole run is collected before decoding, because one character may take several escapes:
    // "%C3%A9" must reach the decoder as two adjacent bytes to become U+00E9.
    std::string bytes;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) {
      // An escape needs two hex digits inside the text. A cut-off "%4" or a "%zz" is kept
      // literally.
      if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
          hex_value(text[i + 2]) >= 0) {
        bytes.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
        i += 3;
      } else {
        bytes.push_back(text[i++]);
      }
    }
    append_utf8_replace(bytes, out);
  }
  return out;
}

std::string unquote_plus(std::string_view text) {
  std::string spaced(text);
  // Must come before the decoding, so that an escaped plus survives: "a+b%2Bc" gives "a b+c".
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return unquote(spaced);
}

std::string unquote_to_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      // Together with the loop's own step this passes the whole escape, and the decoded byte is
      // not looked at again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string quote(std::string_view bytes, std::string_view safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    // The 0x80 bound keeps the locale from letting isalnum accept other bytes.
    const bool always_safe =
        (u < 0x80 && (std::isalnum(u) != 0)) || c == '_' || c == '.' || c == '-' || c == '~';
    if (always_safe || safe.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      // Each byte is escaped on its own, so U+00E9, which arrives as C3 A9, leaves as "%C3%A9".
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    }
  }
  return out;
}

std::string quote_plus(std::string_view bytes, std::string_view safe) {
  if (bytes.find(' ') == std::string_view::npos) return quote(bytes, safe);
  // Spaces are let through quote and changed afterwards, once a literal "+" has been escaped: "a
  // b+c" gives "a+b%2Bc". Replacing them first would have quote escape the new plus signs as well.
  std::string with_space(safe);
  with_space.push_back(' ');
  std::string out = quote(bytes, with_space);
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // The first pair always leaves at least "=" in out, so this test works even when its name and
    // value are empty.
    if (!out.empty()) out.push_back('&');
    out += quote_plus(name);
    out.push_back('=');
    out += quote_plus(value);
  }
  return out;
}

NetlocParts netloc_parts(std::string_view netloc) {
  NetlocParts parts;
  // The last "@" ends the userinfo, and the first ":" inside it ends the username: "a@b:p:q@h" has
  // username "a@b" and password "p:q".
  const size_t at = netloc.rfind('@');
  std::string_view hostinfo = netloc;
  if (at != std::string_view::npos) {
    const std::string_view userinfo = netloc.substr(0, at);
    const size_t colon = userinfo.find(':');
    parts.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.password = std::string(userinfo.substr(colon + 1));
    hostinfo = netloc.substr(at + 1);
  }
  std::string_view host, port;
  const size_t open = hostinfo.find('[');
  // Brackets are handled first because the colons of an IPv6 address would otherwise be taken for
  // the port separator.
  if (open != std::string_view::npos) {
    const std::string_view bracketed = hostinfo.substr(open + 1);
    const size_t close = bracketed.find(']');
    host = bracketed.substr(0, close);
    if (close != std::string_view::npos) {
      const std::string_view rest = bracketed.substr(close + 1);
      const size_t colon = rest.find(':');
      if (colon != std::string_view::npos) port = rest.substr(colon + 1);
    }
  } else {
    const size_t colon = hostinfo.find(':');
    host = hostinfo.substr(0, colon);
    if (colon != std::string_view::npos) port = hostinfo.substr(colon + 1);
  }
  // An empty host or port stays unset, whereas "u:@h" does have a password, the empty string.
  if (!host.empty()) {
    const size_t percent = host.find('%');
    std::string lowered = vorn_tessary::to_lower(host.substr(0, percent));
    if (percent != std::string_view::npos) lowered.append(host.substr(percent));
    parts.hostname = std::move(lowered);
  }
  if (!port.empty()) parts.raw_port = std::string(port);
  return parts;
}

std::optional<int> NetlocParts::port() const {
  if (!raw_port) return std::nullopt;
  const std::string& p = *raw_port;
  if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw ValueError("Port could not be cast to integer value as " + repr_str(p));
  }
  // Leading zeros are skipped so that the length test counts significant digits and stol cannot
  // overflow: "0000080" is 80. For "000" nothing is left, and the "0" put in front gives stol
  // something to read.
  const size_t first = std::min(p.find_first_not_of('0'), p.size());
  if (p.size() - first > 5 || std::stol("0" + p.substr(first)) > 65535) {
    throw ValueError("Port out of range 0-65535");
  }
  return static_cast<int>(std::stol("0" + p.substr(first)));
}

std::vector<std::pair<std::string, std::string>> parse_qsl(std::string_view qs, const QslOptions& options) {
  if (options.separator.empty()) {
    throw ValueError("Separator must be of type string or bytes.");
  }
  std::vector<std::string> fields;
  // An empty query has no fields at all, so it is neither counted against the limit nor rejected
  // by strict parsing.
  if (!qs.empty()) fields = vorn_tessary::split(qs, options.separator);
  // Empty fields count too, as they are skipped only later: "a=1&&b=2" has three.
  if (options.max_num_fields >= 0 && options.max_num_fields < static_cast<long>(fields.size())) {
    throw ValueError("Max number of fields exceeded");
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& field : fields) {
    // In strict mode an empty field goes on and throws below for its missing "=".
    if (field.empty() && !options.strict_parsing) continue;
    // Only the first "=" separates, so "a=b=c" is the name "a" with the value "b=c".
    const size_t eq = field.find('=');
    std::string name, value;
    if (eq == std::string::npos) {
      if (options.strict_parsing) throw ValueError("bad query field: " + repr_str(field));
      if (!options.keep_blank_values) continue;
      name = field;
    } else {
      name = field.substr(0, eq);
      value = field.substr(eq + 1);
    }
    if (!value.empty() || options.keep_blank_values) {
      // Decoding comes after the splitting, so an escaped "%26" or "%3D" is data and not a
      // separator.
      out.emplace_back(unquote_plus(name), unquote_plus(value));
    }
  }
  return out;
}

}  // namespace vorn_tessary::url
