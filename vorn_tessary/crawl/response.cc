/*
 * Looks up headers, decodes the body and builds follow-up requests for a downloaded response.
 */
#include "vorn_tessary/crawl/response.h"

#include <strings.h>

#include "vorn_tessary/utils/url_parse.h"
#include "vorn_tessary/web/response_encoding.h"

namespace vorn_tessary::crawl {

const std::string* Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // Comparing the sizes first makes this a match of whole names. The pointer returned refers
    // into `headers` and lasts only as long as that entry.
    if (n.size() == name.size() && ::strncasecmp(n.data(), name.data(), n.size()) == 0) return &v;
  }
  return nullptr;
}

namespace {
web::DecodedBody decoded(const Response& r) {
  const std::string* type = r.header("Content-Type");
  return web::response_text(type ? *type : std::string_view(), r.body);
}
}  // namespace

std::string Response::text() const { return decoded(*this).text; }
std::string Response::encoding() const { return decoded(*this).encoding; }

Request Response::follow(std::string_view target, Callback callback) const {
  Request r;
  r.url = url::urljoin(url, target);
  r.callback = std::move(callback);
  return r;
}

}  // namespace vorn_tessary::crawl
