// Python 3.11's urllib.parse, for the components whose results must equal a
// Python host's: urlsplit, urlparse, urlunsplit, urlunparse, urljoin,
// unquote, unquote_plus and parse_qsl, character for character (str inputs;
// the default encoding "utf-8" with errors "replace"). Pure functions;
// thread-safe.
//   url::SplitResult s = url::urlsplit("https://h/a/b?x=1#f");   // s.path == "/a/b"
//   std::string abs = url::urljoin("https://h/a/b", "../c");      // "https://h/c"
// Also quote, quote_plus, unquote_to_bytes, urlencode and the netloc
// attributes (username, password, hostname, port). Callers that need more of
// the module add it here, beside its siblings.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn_tessary::url {

struct SplitResult {
  std::string scheme, netloc, path, query, fragment;
  bool operator==(const SplitResult&) const = default;
};

struct ParseResult {
  std::string scheme, netloc, path, params, query, fragment;
  bool operator==(const ParseResult&) const = default;
};

// urlsplit(url, scheme, allow_fragments). Leading C0 controls and spaces are
// stripped, tabs and line breaks removed, the scheme lower-cased.
// Raises ValueError ("Invalid IPv6 URL", "IPvFuture address is invalid",
// "An IPv4 address cannot be in brackets", "'h' does not appear to be an
// IPv4 or IPv6 address", "netloc '...' contains invalid characters under
// NFKC normalization") as Python does.
SplitResult urlsplit(std::string_view url, std::string_view scheme = "", bool allow_fragments = true);
// urlparse: urlsplit, then ";params" of the last path segment split off for
// the schemes that have parameters.
ParseResult urlparse(std::string_view url, std::string_view scheme = "", bool allow_fragments = true);
std::string urlunsplit(const SplitResult& parts);
std::string urlunparse(const ParseResult& parts);
// RFC 3986 reference resolution as urljoin does it (dot segments removed,
// surplus ".." dropped). Raises what urlsplit raises.
std::string urljoin(std::string_view base, std::string_view url, bool allow_fragments = true);

// %XX escapes decoded; each run of ASCII characters is turned into bytes and
// decoded as UTF-8, undecodable bytes becoming U+FFFD as Python's "replace"
// error handler gives them.
std::string unquote(std::string_view text);
// unquote with "+" read as a space first.
std::string unquote_plus(std::string_view text);

// unquote_to_bytes: %XX escapes decoded to raw bytes, nothing else touched
// (no UTF-8 decoding, so "%A3" stays the byte 0xA3).
std::string unquote_to_bytes(std::string_view text);

// quote_from_bytes(bytes, safe): every byte that is neither ASCII
// alphanumeric, one of "_.-~", nor in `safe` becomes %XX (upper-case hex).
// A str argument of Python's quote() is its UTF-8 bytes here; callers with
// another encoding encode first.
std::string quote(std::string_view bytes, std::string_view safe = "/");
// quote_plus: quote with spaces as "+" (and "+" itself escaped unless safe).
std::string quote_plus(std::string_view bytes, std::string_view safe = "");
// urlencode(pairs): "name=value" joined by "&", both sides through
// quote_plus, as urlencode does for a sequence of pairs.
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The netloc attributes of a SplitResult or ParseResult, as Python's
// username, password, hostname and port properties answer them; an absent
// part is std::nullopt. The hostname is lower-cased (an IPv6 zone after "%"
// keeps its case) and has no brackets. port() raises ValueError for a port
// that is not ASCII digits ("Port could not be cast to integer value as
// '...'") or is above 65535 ("Port out of range 0-65535").
struct NetlocParts {
  std::optional<std::string> username, password, hostname;
  std::optional<std::string> raw_port;  // the text after the host's ":", when non-empty
  std::optional<int> port() const;
};
NetlocParts netloc_parts(std::string_view netloc);

// The checks urlsplit makes of a network location, for parsers of the
// same syntax. check_bracketed_host: the text between "[" and "]" must be an
// IPv6 address (a zone after "%" allowed) or an IPvFuture one
// ("v1.x"); raises ValueError as urlsplit does. check_netloc: a non-ASCII
// network location whose NFKC form gains one of "/?#@:" (as U+2100 "a/c"
// does) would name another host once encoded; raises ValueError.
void check_bracketed_host(const std::string& host);
void check_netloc(const std::string& netloc);
// Whether the scheme is one of urllib's uses_netloc ("http", "ftp", "git", ...).
bool uses_netloc(std::string_view scheme);

struct QslOptions {
  bool keep_blank_values = false;
  bool strict_parsing = false;
  long max_num_fields = -1;  // -1: no limit
  std::string separator = "&";
};
// parse_qsl: (name, value) pairs in order, "+" as space, unquoted.
// Raises ValueError for an empty separator, more fields than
// max_num_fields, or (strict parsing) a field without "=".
std::vector<std::pair<std::string, std::string>> parse_qsl(std::string_view query,
                                                           const QslOptions& options = {});

}  // namespace vorn_tessary::url
