// The URL guard: a URL that comes from fetched or loaded content (a link a
// crawler follows, an image source inside a document, a redirect to another
// host) may not reach this machine or its private network. It is checked on
// the address a connection actually goes to (http_client.cc asks before
// every socket it opens), so a name that resolves to a public address once
// and to a private one later is caught, and so are decimal, octal and
// IPv4-mapped spellings of a private address.
//   if (url_guard::refuses("evil.example", address)) ...  // connection refused
// A URL the host passes in is fetched as given. Settings are process-wide;
// threads may share them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace vorn_tessary::url_guard {

// Lets content-borne URLs reach private addresses too (off by default).
void allow_private_targets(bool allow);
bool private_targets_allowed();

// Host names whose private addresses content-borne URLs may reach (compared
// without case and without a trailing dot). Replaces the list.
void set_allowed_hosts(std::vector<std::string> hosts);
std::vector<std::string> allowed_hosts();

// True for loopback, private (10/8, 172.16/12, 192.168/16, 100.64/10,
// fc00::/7), link-local (169.254/16, fe80::/10), unspecified, multicast and
// broadcast addresses, IPv4-mapped and IPv4-compatible IPv6 forms included.
// An address of another family is treated as private.
bool is_private_address(const sockaddr* address);
// The same for a numeric address ("10.0.0.1", "::ffff:127.0.0.1"); false
// for text that is no numeric address.
bool is_private_address(std::string_view numeric);

// `url` as a browser reads it, so that the host checked and connected to is
// the host a browser would visit: in an http or https URL a backslash before
// the query or fragment is a slash ("https://evil.com\\@good.com/" is host
// evil.com, path "/@good.com/"). Other URLs come back unchanged.
std::string as_browser_reads(std::string_view url);

// Whether a connection to `address` for a URL of host `host` is refused:
// the address is private, private targets are not allowed and `host` is
// not on the allowed list.
bool refuses(std::string_view host, const sockaddr* address);

}  // namespace vorn_tessary::url_guard
