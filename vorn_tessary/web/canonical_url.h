// URLs made safe and canonical as the crawl needs them: the same string for
// the same resource, so duplicate requests and links can be found by plain
// comparison. The results equal w3lib's safe_url_string and
// canonicalize_url for the same input.
//   web::canonicalize_url("http://Ex.com/do?c=3&b=5&a=50#top");
//       // "http://ex.com/do?a=50&b=5&c=3"
//   web::safe_url_string("http://ex.com/r\u00e9sum\u00e9 1");
//       // "http://ex.com/r%C3%A9sum%C3%A9%201"
// Pure functions over UTF-8 text; thread-safe.
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary::web {

// A URL equivalent to `url` that browsers, servers and RFC 3986 all accept,
// read as browsers read it: C0 controls and spaces stripped at both ends,
// tabs and line breaks removed, in a special URL (http, https, ftp, file,
// ws, wss) backslashes before the query read as "/" and extra slashes before
// the host skipped ("https://evil.com\\@good.com/" is host evil.com), user
// info, path, query and fragment percent-encoded (an existing %XX escape is
// kept; brackets in the user info are characters like others), "." and ".."
// path segments resolved, an empty special path written "/". The host of a
// special URL is percent-decoded, lower-cased and IDNA-encoded as w3lib
// encodes it (NFKC, then IDNA 2003 label by label, with "\u00df" and
// "\u03c2" kept as browsers keep them: "STRA\u1e9eE.de" is "xn--strae-oqa.de";
// a host the codec refuses stays as written), written as its IPv4 address
// when it ends in a number ("0x7f.1" -> "127.0.0.1"); a bracketed host that
// is no IPv6 address ("[v1.x]") loses its brackets. The host of another
// scheme is kept as written, percent-encoded. A port is normalised ("0080"
// -> "80"). A path starting with "//" and no authority keeps the empty
// authority of a non-special URL ("sc:////x"), or gets "/." in front. The
// query and fragment are encoded in `encoding` (a page's encoding, by its
// Python codec name, "utf-16-le" included; characters it cannot hold are
// encoded as UTF-8), the path always as UTF-8. A URL that is already safe
// comes back unchanged. An IPv6 host keeps its brackets.
// Raises ValueError for a malformed bracketed host, for a port that is not
// a number from 0 to 65535, for a host that ends in a number but is no IPv4
// address and for a host holding a code point no host may hold.
std::string safe_url_string(std::string_view url, std::string_view encoding = "utf-8");

// The canonical form of `url`: made safe, query arguments (split at "&"
// only) sorted by name and then by value (as bytes) with blank values kept
// unless `keep_blank_values` is false, spaces in the query written "+",
// percent escapes in upper case, escapes in the path of characters a path
// may hold decoded ("%7E" -> "~", "%41" -> "A"; "%25", "%2F", "%3B" and
// "%3F" kept), an empty path written "/", the host lower-cased and a
// trailing ":" dropped, an IPv6 host in its shortest form, the fragment
// dropped unless `keep_fragments`. Raises ValueError as safe_url_string does.
std::string canonicalize_url(std::string_view url, bool keep_blank_values = true,
                             bool keep_fragments = false);

// The URL a crawl request stores for `url`, as Scrapy's Request does: made
// safe in `encoding`. Raises ValueError "Missing scheme in request url: ..." when
// the result has no "://" and is no "about:" or "data:" URL, and what
// safe_url_string raises.
std::string request_url(std::string_view url, std::string_view encoding = "utf-8");

// The host (netloc) of `url` IDNA-encoded as Python's "idna" codec does it:
// ASCII labels unchanged, other labels nameprepped and punycoded with the
// "xn--" prefix; `netloc` unchanged when a label cannot be encoded.
std::string idna_encode(std::string_view netloc);

}  // namespace vorn_tessary::web
