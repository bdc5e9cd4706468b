// The Python side of the crawl (python/bind/downloader_spider*.cc): the
// conversions between the native crawl's requests, responses, pages and
// sitemap entries and their Python objects, and the native stand-ins for a
// Python hook, callback or errback, each of which takes the GIL around its
// call only. All of these need the GIL unless they say otherwise.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "python/bind/binding.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/page_spider.h"

namespace vorn_tessary::py_bind::crawl_python {

// The Python exception object of a native error.
py::object error_object(const std::exception_ptr& error);
// The Python object of a page's content: bytes (text for a text marker),
// or the error itself.
py::object content_object(const downloader::PageContent& content);
// A page's content from Python: bytes (or text) as bytes, an exception
// object as the error, anything false as nothing to keep; TypeError for
// anything else.
downloader::PageContent native_content(py::handle item);
bool truthy(py::handle value);
py::dict headers_dict(const std::vector<std::pair<std::string, std::string>>& headers);

// What a Python hook answered, added to `follow`: nothing, a Request, an
// iterable of them, a coroutine (awaited, its result taken the same way)
// or an asynchronous generator (iterated to its end), awaited on a private
// event loop closed before this returns. TypeError for anything but
// Request objects.
void drain(py::object produced, crawl::Requests& follow);

// A request whose meta asks for "playwright_include_page" reaches its
// callback (and errback) with the page it was rendered in, as
// meta["playwright_page"]: the browser binding's Page. The engine closes
// the page once the callback returns; Python holds only the object, so a
// page kept past that raises BrowserError instead of staying open.
std::shared_ptr<browser::Page> python_page(const std::shared_ptr<browser::Page>& page);
// The copy of a response Python receives: it does not hold the page open.
std::shared_ptr<crawl::Response> python_response(const crawl::Response& response);
py::dict meta_with_page(const Json& meta, const std::shared_ptr<browser::Page>& page);

// A Python callable as a request's callback, errback, or a rule's
// process_request hook (answering the request, or None to drop it).
crawl::Callback python_callback(py::object fn);
crawl::Errback python_errback(py::object fn);
downloader::RequestHook python_request_hook(py::object fn);
// What a failed request's errback sees as the error: the one raised, or a
// RequestFailedError with the failure's message.
py::object failure_value(const crawl::Failure& failure);

// Sitemap entries as Python mappings ("loc", other fields as text,
// "alternate" a list of URLs), and back; TypeError for an entry without
// "loc".
py::list entries_object(const std::vector<web::SitemapEntry>& entries);
std::vector<web::SitemapEntry> native_entries(py::handle entries);

// A regular expression given as text or as a compiled Python pattern; the
// pattern's flags become inline flags (ValueError for flags other than
// IGNORECASE, MULTILINE, DOTALL and VERBOSE).
std::string pattern_text(py::handle pattern);
// One string or an iterable of them (patterns or domains).
std::vector<std::string> one_or_many(py::handle value, bool patterns);

// The crawl settings a Python from_crawler sees: the engine's defaults and
// the spider class's table, and every set() it makes, kept in order so the
// crawl can apply them again over its own settings.
struct CrawlSettings {
  crawl::Settings values;
  std::vector<std::tuple<std::string, Json, int>> writes;

  void set(const std::string& name, Json value, int priority) {
    values.set(name, value, priority);
    writes.emplace_back(name, std::move(value), priority);
  }
  // The typed reads Python's Settings offers; need no GIL.
  long getint(const std::string& name, long fallback) const { return values.get_int(name, fallback); }
  double getfloat(const std::string& name, double fallback) const { return values.get_float(name, fallback); }
  bool getbool(const std::string& name, bool fallback) const { return values.get_bool(name, fallback); }
  std::vector<std::string> getlist(const std::string& name) const { return values.get_list(name); }
  // Null when unset.
  std::optional<int> getpriority(const std::string& name) const {
    const int p = values.priority(name);
    return p < 0 ? std::nullopt : std::optional<int>(p);
  }
};

// The crawler a Python from_crawler receives.
struct PyCrawler {
  std::shared_ptr<CrawlSettings> settings;
  py::object spidercls;
};

}  // namespace vorn_tessary::py_bind::crawl_python

namespace vorn_tessary::py_bind {
// Request, Response, Failure, Settings and Crawler (downloader_spider_crawl.cc).
void bind_crawl_objects(py::module_& m);
}  // namespace vorn_tessary::py_bind
