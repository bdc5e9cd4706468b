// A downloaded response as a spider's callback receives it.
//   void parse(const Response& r, Requests& follow) {
//     if (r.header("Content-Type")) ...;
//     follow.push_back(r.follow("next.html"));
//   }
// Values; threads may read one response at the same time.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/crawl/request.h"

namespace vorn_tessary::browser {
class Page;
}

namespace vorn_tessary::crawl {

class Response {
 public:
  std::string url;  // the URL answered, after redirects
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
  Request request;  // the request this answers (the last hop of a redirect chain)
  // Set by the download handler that produced it ("http", or a browser
  // handler's name).
  std::string handler;
  // The browser page the response was rendered in, when the request's meta
  // "playwright_include_page" asked for it; released (closed) once the
  // last copy of the response is dropped.
  std::shared_ptr<browser::Page> page;

  const Json& meta() const { return request.meta; }
  // The first header named `name` (any case), or null.
  const std::string* header(std::string_view name) const;
  // The body as text (UTF-8) and the encoding it was read in: a byte
  // order mark, the Content-Type charset, the page's own declaration, else
  // the first of ascii, utf-8 and cp1252 that reads it. Decoded on each call.
  std::string text() const;
  std::string encoding() const;
  // A GET request for `url` resolved against this response's URL (a
  // relative link), handled by `callback` (none: the spider's parse()).
  Request follow(std::string_view url, Callback callback = {}) const;
};

}  // namespace vorn_tessary::crawl
