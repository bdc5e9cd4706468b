// What every spider a WebScraperExecutor runs shares: the page callback it
// reports each page through, as (URL, content), the content being the
// page's bytes, empty bytes for nothing to keep, or the error that ended
// the page's handling.
//   spider->callback = [&](const std::string& url, PageContent c) { ... };
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/spider.h"

namespace vorn_tessary::downloader {

struct PageContent {
  std::string bytes;
  std::exception_ptr error;  // set instead of bytes when the page failed
  bool is_text = false;      // the bytes are text (UTF-8), not a page's bytes
  // Worth keeping: non-empty bytes or an error.
  bool kept() const { return error || !bytes.empty(); }
};

using PageCallback = std::function<void(const std::string& url, PageContent content)>;

class PageSpider : public crawl::Spider {
 public:
  using crawl::Spider::Spider;
  PageCallback callback;

  // Hands the page to `callback`; TypeError when there is none.
  void report(const std::string& url, PageContent content) const {
    if (!callback) throw TypeError("the spider has no callback to report " + url + " to");
    callback(url, std::move(content));
  }
};

}  // namespace vorn_tessary::downloader
