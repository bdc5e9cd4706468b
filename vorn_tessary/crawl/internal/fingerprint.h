// The request identity the duplicate filter keys on, and the host rules of
// the offsite filter and the download slots.
//   request_fingerprint(r)  // 40 hex digits
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/crawl/request.h"

namespace vorn_tessary::crawl::internal {

// The URL in the form two spellings of one resource share (w3lib's
// canonicalize_url); the URL itself when it cannot be split.
std::string canonical_url(std::string_view url);
// SHA-1 (hex) of the method, the canonical URL and the body.
std::string request_fingerprint(const Request& request);
// The host name of `url`, lower-case, without user, password and port;
// empty when the URL has none or cannot be split.
std::string url_host(std::string_view url);
// Whether `host` is one of `domains` or below one of them.
bool host_allowed(std::string_view host, const std::vector<std::string>& domains);

}  // namespace vorn_tessary::crawl::internal
