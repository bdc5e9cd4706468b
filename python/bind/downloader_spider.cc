// vorn_tessary.downloader.html.scraper: the crawl runner and the spiders
// over our crawl engine. Bound by hand: the runner takes a spider class and
// keyword options that hold Python objects (the class, the callback), makes
// the spider through its from_crawler, and a caller's Python subclass of a
// spider has the hooks it replaces (parse, parse_web, the sitemap hooks,
// start, ...) and its requests' Python callbacks and errbacks called from
// the engine with the GIL held around each call only. The crawl itself runs
// with the GIL released; its pages reach Python once, as one list, when it
// ends.
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <tuple>

#include "python/bind/binding.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/browser/browser.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/crawl/browser_download_handler.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.h"
#include "vorn_tessary/downloader/html/scraper/web_scraper_executor.h"

namespace vorn_tessary::py_bind {

namespace {

using downloader::PageCallback;
using downloader::PageContent;
using downloader::PageSpider;
using downloader::ScrapeSpider;
using downloader::SpiderType;
using downloader::WebScraperExecutor;

const char kSpidersModule[] = "vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider";

// The Python exception object of a native error.
py::object error_object(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (py::error_already_set& e) {
    return e.value();
  } catch (...) {
    translate_current_exception();
  }
  py::error_already_set fetched;
  return fetched.value();
}

// The Python object of a page's content: bytes (text for a text marker),
// or the error itself.
py::object content_object(const PageContent& content) {
  if (!content.error) {
    return content.is_text ? py::object(py::str(content.bytes)) : py::object(py::bytes(content.bytes));
  }
  return error_object(content.error);
}

bool truthy(py::handle value) {
  const int answer = PyObject_IsTrue(value.ptr());
  if (answer < 0) throw py::error_already_set();
  return answer == 1;
}

// A page's content from Python: bytes (or text) as bytes, an exception
// object as the error, anything false as nothing to keep.
PageContent native_content(py::handle item) {
  PageContent out;
  if (item.is_none()) return out;
  if (PyExceptionInstance_Check(item.ptr())) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(item.ptr())), item.ptr());
    out.error = std::make_exception_ptr(py::error_already_set());
    return out;
  }
  if (py::isinstance<py::bytes>(item)) {
    out.bytes = item.cast<std::string>();
  } else if (py::isinstance<py::str>(item)) {
    out.bytes = item.cast<std::string>();
    out.is_text = true;
  } else if (truthy(item)) {
    throw TypeError("a page's content must be bytes or an exception, not " +
                    std::string(Py_TYPE(item.ptr())->tp_name));
  }
  return out;
}

py::dict headers_dict(const std::vector<std::pair<std::string, std::string>>& headers) {
  py::dict out;
  for (const auto& [name, value] : headers) out[py::str(name)] = py::bytes(value);
  return out;
}

// ---- Python hooks in the native crawl ------------------------------------
// A Python callable on a request or rule runs with the GIL taken only
// around the call; what it yields (Request objects, or nothing) joins the
// native crawl.

// The requests a Python hook produced: None, one Request, or an iterable
// of them.
void collect_requests(py::handle produced, crawl::Requests& follow) {
  if (produced.is_none()) return;
  if (py::isinstance<crawl::Request>(produced)) {
    follow.push_back(produced.cast<crawl::Request>());
    return;
  }
  for (py::handle r : py::iter(produced)) {
    if (!py::isinstance<crawl::Request>(r)) {
      throw TypeError(std::string("a spider hook must yield Request objects, not ") + Py_TYPE(r.ptr())->tp_name);
    }
    follow.push_back(r.cast<crawl::Request>());
  }
}

// Runs an awaitable to its end on an event loop of its own.
py::object run_awaitable(py::handle awaitable, py::handle loop) {
  return loop.attr("run_until_complete")(awaitable);
}

// What a Python hook answered: nothing, requests, an iterable of them, a
// coroutine (awaited, its result taken the same way) or an asynchronous
// generator (iterated to its end). Awaiting happens on a private event
// loop, closed before this returns.
void drain(py::object produced, crawl::Requests& follow) {
  if (produced.is_none()) return;
  const bool awaitable = truthy(imported("inspect").attr("isawaitable")(produced));
  const bool async_iterable = !awaitable && py::hasattr(produced, "__aiter__");
  if (!awaitable && !async_iterable) {
    collect_requests(produced, follow);
    return;
  }
  py::object loop = imported("asyncio").attr("new_event_loop")();
  try {
    if (awaitable) {
      py::object result = run_awaitable(produced, loop);
      loop.attr("close")();
      drain(result, follow);
      return;
    }
    py::object it = produced.attr("__aiter__")();
    while (true) {
      py::object item;
      try {
        item = run_awaitable(it.attr("__anext__")(), loop);
      } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_StopAsyncIteration)) throw;
        break;
      }
      collect_requests(item, follow);
    }
  } catch (...) {
    loop.attr("close")();
    throw;
  }
  loop.attr("close")();
}

// ---- The browser page a callback may ask for ----------------------------
// A request whose meta asks for "playwright_include_page" reaches its
// callback (and errback) with the page it was rendered in, as
// meta["playwright_page"]: the browser binding's Page. The engine closes
// the page once the callback returns; Python holds only the object, so a
// page kept past that raises BrowserError instead of staying open.

std::shared_ptr<browser::Page> python_page(const std::shared_ptr<browser::Page>& page) {
  return page ? page->shared_from_this() : nullptr;
}

// The copy of a response Python receives: it does not hold the page open.
std::shared_ptr<crawl::Response> python_response(const crawl::Response& response) {
  auto copy = std::make_shared<crawl::Response>(response);
  copy->page = python_page(copy->page);
  return copy;
}

py::dict meta_with_page(const Json& meta, const std::shared_ptr<browser::Page>& page) {
  py::dict out = from_json(meta);
  if (page) out["playwright_page"] = py::cast(python_page(page));
  return out;
}

crawl::Callback python_callback(py::object fn) {
  auto ref = std::make_shared<PyRef>(fn);
  return [ref](const crawl::Response& response, crawl::Requests& follow) {
    py::gil_scoped_acquire gil;
    drain(ref->get()(python_response(response)), follow);
  };
}

crawl::Errback python_errback(py::object fn) {
  auto ref = std::make_shared<PyRef>(fn);
  return [ref](const crawl::Failure& failure, crawl::Requests& follow) {
    py::gil_scoped_acquire gil;
    crawl::Failure copy = failure;
    copy.page = python_page(copy.page);
    drain(ref->get()(std::move(copy)), follow);
  };
}

// What a failed request's errback sees as the error: the one raised, or a
// RequestFailedError with the failure's message.
py::object failure_value(const crawl::Failure& failure) {
  if (failure.error) return error_object(failure.error);
  return imported("vorn_tessary.exceptions").attr("RequestFailedError")(failure.message);
}

py::list entries_object(const std::vector<web::SitemapEntry>& entries) {
  py::list out;
  for (const web::SitemapEntry& e : entries) {
    py::dict d;
    for (const auto& [name, value] : e.fields) d[py::str(name)] = py::str(value);
    if (!e.alternates.empty()) d["alternate"] = py::cast(e.alternates);
    out.append(std::move(d));
  }
  return out;
}

// Sitemap entries back from Python: mappings with "loc", other fields as
// text and "alternate" as a list of URLs.
std::vector<web::SitemapEntry> native_entries(py::handle entries) {
  std::vector<web::SitemapEntry> out;
  if (entries.is_none()) return out;
  for (py::handle item : entries) {
    if (!py::isinstance<py::dict>(item) || !item.cast<py::dict>().contains("loc")) {
      throw TypeError("a sitemap entry must be a mapping with a \"loc\"");
    }
    web::SitemapEntry e;
    for (auto [key, value] : item.cast<py::dict>()) {
      const std::string name = py::str(key).cast<std::string>();
      if (name == "alternate") {
        for (py::handle url : value) e.alternates.push_back(py::str(url).cast<std::string>());
      } else {
        e.fields.emplace_back(name, py::str(value).cast<std::string>());
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

downloader::RequestHook python_request_hook(py::object fn) {
  auto ref = std::make_shared<PyRef>(fn);
  return [ref](crawl::Request& request, const crawl::Response& source) {
    py::gil_scoped_acquire gil;
    py::object out = ref->get()(request, python_response(source));
    if (out.is_none()) return false;  // the hook dropped the request
    request = out.cast<crawl::Request>();
    return true;
  };
}

// A regular expression given as text or as a compiled Python pattern; the
// pattern's flags become inline flags.
std::string pattern_text(py::handle pattern) {
  if (py::isinstance<py::str>(pattern)) return pattern.cast<std::string>();
  py::object re = imported("re");
  if (!py::isinstance(pattern, re.attr("Pattern"))) {
    throw TypeError(std::string("a pattern must be a string or a compiled pattern, not ") +
                    Py_TYPE(pattern.ptr())->tp_name);
  }
  py::object text = pattern.attr("pattern");
  if (!py::isinstance<py::str>(text)) throw TypeError("a pattern must be text, not bytes");
  const long flags = pattern.attr("flags").cast<long>();
  const long unicode = re.attr("UNICODE").cast<long>();
  std::string inline_flags;
  for (const auto& [flag, letter] : {std::pair{"IGNORECASE", 'i'}, {"MULTILINE", 'm'}, {"DOTALL", 's'}, {"VERBOSE", 'x'}}) {
    if (flags & re.attr(flag).cast<long>()) inline_flags += letter;
  }
  const long known = unicode | re.attr("IGNORECASE").cast<long>() | re.attr("MULTILINE").cast<long>() |
                     re.attr("DOTALL").cast<long>() | re.attr("VERBOSE").cast<long>();
  if (flags & ~known) throw ValueError("a pattern's flags may be IGNORECASE, MULTILINE, DOTALL and VERBOSE only");
  const std::string body = text.cast<std::string>();
  return inline_flags.empty() ? body : "(?" + inline_flags + ")" + body;
}

// One string or an iterable of them (patterns or domains).
std::vector<std::string> one_or_many(py::handle value, bool patterns) {
  std::vector<std::string> out;
  if (value.is_none()) return out;
  if (py::isinstance<py::str>(value) || !py::hasattr(value, "__iter__")) {
    out.push_back(patterns ? pattern_text(value) : value.cast<std::string>());
    return out;
  }
  for (py::handle v : value) out.push_back(patterns ? pattern_text(v) : v.cast<std::string>());
  return out;
}

// ---- Python subclasses of the spiders -------------------------------------
// A Python subclass's own hooks replace the native ones. Which hooks its
// class replaces is looked up once per spider, under the GIL; a hook it
// leaves alone runs natively without taking the GIL, so a plain crawl never
// enters the interpreter.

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
};

// The crawler a Python from_crawler receives.
struct PyCrawler {
  std::shared_ptr<CrawlSettings> settings;
  py::object spidercls;
};

class HookTable {
 public:
  HookTable() {
    for (auto& k : known_) k.store(-1, std::memory_order_relaxed);
  }
  template <class Bound>
  bool replaced(const Bound* self, size_t hook, const char* name) const {
    signed char v = known_[hook].load(std::memory_order_relaxed);
    if (v < 0) {
      py::gil_scoped_acquire gil;
      v = py::get_override(self, name) ? 1 : 0;
      known_[hook].store(v, std::memory_order_relaxed);
    }
    return v == 1;
  }

 private:
  mutable std::array<std::atomic<signed char>, 16> known_;
};

// The settings a Python from_crawler wrote, for the crawl to apply again.
struct SettingsReplay {
  virtual ~SettingsReplay() = default;
  std::shared_ptr<CrawlSettings> python_settings;
};

// What every Python-facing spider adds to its native class: the Python
// class's name and settings table, the start hooks, and the settings a
// Python from_crawler wrote, applied again once the crawl has applied its
// own.
template <class Native, class Bound>
class PySpider : public Native, public SettingsReplay {
 public:
  using Native::Native;

  std::string name() const override {
    py::gil_scoped_acquire gil;
    py::object value = py::getattr(self(), "name", py::none());
    return value.is_none() ? Native::name() : py::str(value).cast<std::string>();
  }
  Json custom_settings() const override {
    py::gil_scoped_acquire gil;
    // The class's table: the instance attribute of that name is the run's
    // "custom_settings" option, which from_crawler applies over it.
    py::object table = py::getattr(py::type::of(self()), "custom_settings", py::none());
    return table.is_none() ? Json::object() : to_json(table);
  }
  // The asynchronous start hook "start" first, then "start_requests".
  crawl::Requests start_requests() override {
    const bool start = replaced(kStart, "start");
    if (!start && !replaced(kStartRequests, "start_requests")) return native_start_requests();
    py::gil_scoped_acquire gil;
    crawl::Requests out;
    drain(py::get_override(bound(), start ? "start" : "start_requests")(), out);
    return out;
  }
  void from_crawler(crawl::Crawler& crawler) override {
    native_from_crawler(crawler);
    if (!python_settings) return;
    for (const auto& [name, value, priority] : python_settings->writes) crawler.settings().set(name, value, priority);
  }
  void parse(const crawl::Response& response, crawl::Requests& follow) override {
    if (!call_hook(kParse, "parse", response, follow)) native_parse(response, follow);
  }

  // The native hooks, as a subclass's super() reaches them.
  virtual void native_from_crawler(crawl::Crawler& crawler) { Native::from_crawler(crawler); }
  virtual void native_parse(const crawl::Response& response, crawl::Requests& follow) {
    Native::parse(response, follow);
  }
  virtual crawl::Requests native_start_requests() { return Native::start_requests(); }

 protected:
  enum : size_t { kStart, kStartRequests, kParse, kFirstOwnHook };

  const Bound* bound() const { return static_cast<const Bound*>(this); }
  py::object self() const { return py::cast(bound()); }
  bool replaced(size_t hook, const char* name) const { return hooks_.replaced(bound(), hook, name); }
  // Calls the Python override of a response hook, if there is one.
  bool call_hook(size_t hook, const char* name, const crawl::Response& response, crawl::Requests& follow) {
    if (!replaced(hook, name)) return false;
    py::gil_scoped_acquire gil;
    drain(py::get_override(bound(), name)(python_response(response)), follow);
    return true;
  }

 private:
  HookTable hooks_;
};

using PyScrapeSpider = PySpider<ScrapeSpider, ScrapeSpider>;

// The Zyte page spider for Python: a Python subclass of the page spider
// whose native side keeps ZyteScrapeSpider's hooks (the key into the
// settings, the rendered-page requests, the report of every body) wherever
// the Python class defines none of its own.
class PyZyteScrapeSpider : public PyScrapeSpider {
 public:
  using PyScrapeSpider::PyScrapeSpider;

  void from_crawler(crawl::Crawler& crawler) override {
    PyScrapeSpider::from_crawler(crawler);
    downloader::ZyteScrapeSpider::apply_key(*this, crawler);
  }
  crawl::Requests native_start_requests() override { return downloader::ZyteScrapeSpider::requests_for(*this); }
  void native_parse(const crawl::Response& response, crawl::Requests&) override {
    downloader::ZyteScrapeSpider::report(*this, response);
  }
};

// The link-following spider: parse_web and add_playwright may be replaced,
// and a rule may name any method of the Python class.
class PyCrawlBaseSpider : public PySpider<downloader::CrawlBaseSpider, downloader::CrawlBaseSpider> {
 public:
  using PySpider::PySpider;

  void parse_web(const crawl::Response& response, crawl::Requests& follow) override {
    if (call_hook(kParseWeb, "parse_web", response, follow)) return;
    if (pdf) {
      downloader::CrawlPDFSpider::print_and_report(*this, response);
    } else {
      CrawlBaseSpider::parse_web(response, follow);
    }
  }
  void add_playwright(crawl::Request& request) const override {
    CrawlBaseSpider::add_playwright(request);
    if (pdf) downloader::CrawlPDFSpider::mark_for_pdf(request);
  }

  // CrawlPDFSpider's native hooks in place of the base's.
  bool pdf = false;

 protected:
  enum : size_t { kParseWeb = kFirstOwnHook, kAddPlaywright };

  downloader::RequestHook named_request_hook(const std::string& name) override {
    if (name == "add_playwright" && !replaced(kAddPlaywright, "add_playwright")) {
      return CrawlBaseSpider::named_request_hook(name);
    }
    py::gil_scoped_acquire gil;
    return python_request_hook(self().attr(name.c_str()));
  }
  crawl::Callback named_callback(const std::string& name) override {
    if (name == "parse_web" || name == "parse") return CrawlBaseSpider::named_callback(name);
    py::gil_scoped_acquire gil;
    return python_callback(self().attr(name.c_str()));
  }
};

// Both sitemap spiders, one native class: the link spider's kind ("link")
// takes CrawlSitemapLinkSpider's hooks, the other CrawlSitemapSpider's, so
// that the Python link spider can derive from the Python sitemap spider.
class PySitemapSpider
    : public PySpider<downloader::CrawlSitemapLinkSpider, downloader::CrawlSitemapSpider> {
 public:
  using Sitemap = downloader::CrawlSitemapSpider;
  using Link = downloader::CrawlSitemapLinkSpider;
  using Entries = std::vector<web::SitemapEntry>;

  PySitemapSpider(Json options, bool link) : PySpider(std::move(options)), link_(link) {}

  void native_from_crawler(crawl::Crawler& crawler) override {
    link_ ? Link::from_crawler(crawler) : Sitemap::from_crawler(crawler);
  }

  void handle_response(const crawl::Response& response) override {
    crawl::Requests ignored;
    if (!call_hook(kHandleResponse, "_handle_response", response, ignored)) native_handle_response(response);
  }
  void follow_links(const crawl::Response& r, crawl::Requests& f) override {
    if (!call_hook(kFollowLinks, "_follow_links", r, f)) native_follow_links(r, f);
  }
  void parse_sitemap(const crawl::Response& r, crawl::Requests& f) override {
    if (!call_hook(kParseSitemap, "_parse_sitemap", r, f)) Sitemap::parse_sitemap(r, f);
  }
  void parse_robots_txt(const crawl::Response& r, crawl::Requests& f) override {
    if (!call_hook(kParseRobots, "_parse_robots_txt", r, f)) Sitemap::parse_robots_txt(r, f);
  }
  void parse_sitemap_body(const crawl::Response& r, crawl::Requests& f) override {
    if (!call_hook(kParseBody, "_parse_sitemap_body", r, f)) Sitemap::parse_sitemap_body(r, f);
  }
  Entries sitemap_filter(Entries entries) override {
    if (!replaced(kFilter, "sitemap_filter")) return entries;
    py::gil_scoped_acquire gil;
    return native_entries(py::get_override(bound(), "sitemap_filter")(entries_object(entries)));
  }
  void parse_sitemap_index(const Entries& e, crawl::Requests& f) override {
    if (!call_entries_hook(kParseIndex, "_parse_sitemap_index", e, f)) Sitemap::parse_sitemap_index(e, f);
  }
  void parse_urlset(const Entries& e, crawl::Requests& f) override {
    if (!call_entries_hook(kParseUrlset, "_parse_urlset", e, f)) native_parse_urlset(e, f);
  }

  void native_handle_response(const crawl::Response& r) { link_ ? Link::handle_response(r) : Sitemap::handle_response(r); }
  void native_follow_links(const crawl::Response& r, crawl::Requests& f) {
    link_ ? Link::follow_links(r, f) : Sitemap::follow_links(r, f);
  }
  void native_parse_urlset(const Entries& e, crawl::Requests& f) {
    link_ ? Link::parse_urlset(e, f) : Sitemap::parse_urlset(e, f);
  }

 protected:
  enum : size_t {
    kHandleResponse = kFirstOwnHook, kFollowLinks, kParseSitemap, kParseRobots, kParseBody, kFilter,
    kParseIndex, kParseUrlset
  };

  crawl::Callback named_callback(const std::string& name) override {
    if (name == "parse") return Sitemap::named_callback(name);
    py::gil_scoped_acquire gil;
    return python_callback(self().attr(name.c_str()));
  }

 private:
  bool call_entries_hook(size_t hook, const char* name, const Entries& entries, crawl::Requests& follow) {
    if (!replaced(hook, name)) return false;
    py::gil_scoped_acquire gil;
    drain(py::get_override(bound(), name)(entries_object(entries)), follow);
    return true;
  }

  bool link_;
};

// The spider for one crawl, made as the crawl framework makes it: through
// the class's from_crawler with a crawler whose settings hold the engine's
// defaults and the class's table, else by calling the class.
py::object make_spider(py::handle cls, const py::dict& options) {
  py::object from_crawler = py::getattr(cls, "from_crawler", py::none());
  if (from_crawler.is_none()) return cls(**options);
  PyCrawler crawler{std::make_shared<CrawlSettings>(), py::reinterpret_borrow<py::object>(cls)};
  py::object table = py::getattr(cls, "custom_settings", py::none());
  if (!table.is_none()) crawler.settings->values.update(to_json(table), crawl::kPrioritySpider);
  py::object handle = py::cast(std::move(crawler));
  py::object made = from_crawler(handle, **options);
  handle.attr("spider") = made;
  return made;
}

// Options the engine can read (JSON values); Python-only values (the
// spider class, the callback) stay with the Python options.
Json json_options(const py::dict& kwargs) {
  Json out = Json::object();
  for (auto [key, value] : kwargs) {
    if (PyType_Check(value.ptr()) || PyCallable_Check(value.ptr())) continue;
    try {
      out[py::str(key).cast<std::string>()] = to_json(value);
    } catch (const TypeError&) {
    } catch (py::error_already_set& e) {
      if (!e.matches(PyExc_TypeError)) throw;
    }
  }
  return out;
}

// The runner as Python sees it: its keyword options stay a Python dict
// (handed whole to the spider class), the URL list is added to them, and
// the native runner does the crawl.
class PyWebScraperExecutor {
 public:
  PyWebScraperExecutor(py::object urls, py::kwargs kwargs) : kwargs_(py::dict(kwargs)) {
    py::object spider = kwargs_.contains("spider_type") ? py::object(kwargs_["spider_type"])
                                                        : imported(kSpidersModule).attr("ScrapeSpider");
    if (!PyType_Check(spider.ptr())) throw TypeError("issubclass() arg 1 must be a class");
    spider_ = spider;
    if (py::isinstance<py::str>(urls)) urls = py::list(py::make_tuple(urls));
    const bool sitemap = truthy(py::getattr(spider, "_takes_sitemap_urls", py::bool_(false)));
    kwargs_[sitemap ? "sitemap_urls" : "start_urls"] = urls;
    type_.name = py::str(spider.attr("__name__"));
    type_.sitemap = sitemap;
    py::object zyte = py::getattr(imported("vorn_tessary.downloader.html.scraper.scraper.spiders"),
                                  "ZyteScrapeSpider", py::none());
    type_.needs_zyte_key = !zyte.is_none() && zyte.is(spider);
    auto cls = std::make_shared<PyRef>(spider);
    auto options = std::make_shared<PyRef>(kwargs_);
    type_.make = [cls, options](const Json&) -> std::shared_ptr<PageSpider> {
      py::gil_scoped_acquire gil;
      py::object made = make_spider(cls->get(), py::reinterpret_borrow<py::dict>(options->get()));
      auto native = made.cast<std::shared_ptr<PageSpider>>();
      auto keep = std::make_shared<PyRef>(made);
      return std::shared_ptr<PageSpider>(native.get(), [native, keep](PageSpider*) mutable {
        py::gil_scoped_acquire gil;
        native.reset();
        keep.reset();
      });
    };
  }

  py::list get_url_content_pairs(py::object self) {
    WebScraperExecutor native = prepared(self);
    // The spider reports through its callback, normally this executor's
    // _crawler_results, which hands the report to the run's recorder.
    Reporting reporting(*this, [&native](const std::string& url, PageContent item) {
      native._crawler_results(url, std::move(item));
    });
    WebScraperExecutor::Pairs pairs = run_native([&] { return native.get_url_content_pairs(); });
    py::list out(pairs.size());
    items_ = py::dict();
    size_t i = 0;
    for (auto& [url, content] : pairs) {
      py::object value = content_object(content);
      std::string().swap(content.bytes);  // each body is held once, in Python
      py::str key(url);
      items_[key] = value;
      out[i++] = py::make_tuple(key, value);
    }
    return out;
  }

  // The crawl of get_url_content_pairs(), each report handed to
  // take(url, item) as it arrives (with the GIL) and none held. What take
  // raises ends the crawl and reaches the caller.
  void crawl_into(py::object self, py::object take) {
    WebScraperExecutor native = prepared(self);
    WebScraperExecutor::PageSink sink = [&](const std::string& url, PageContent item) {
      py::gil_scoped_acquire gil;
      py::object value = content_object(item);
      std::string().swap(item.bytes);
      take(py::str(url), value);
    };
    Reporting reporting(*this, sink);
    run_native([&] { native.crawl_into(sink); });
  }

  // The store's rule for one report: a truthy item (non-empty bytes or
  // text, any error) is kept under its URL; a later one replaces it in
  // place.
  void crawler_results(const std::string& url, py::object item) {
    if (sink_) {
      record(url, native_content(item));
      return;
    }
    if (!PyExceptionInstance_Check(item.ptr()) && !truthy(item)) return;
    items_[py::str(url)] = item;
  }

  // A report of the run in progress, handed to its recorder when it is
  // worth keeping (none runs: nothing is kept). Takes no lock itself.
  void record(const std::string& url, PageContent item) {
    if (sink_ && item.kept()) sink_(url, std::move(item));
  }

  py::dict kwargs_;
  py::object spider_;
  py::dict items_;
  SpiderType type_;

 private:
  // The recorder of the run in progress, for as long as the scope lives.
  struct Reporting {
    Reporting(PyWebScraperExecutor& executor, WebScraperExecutor::PageSink sink) : executor(executor) {
      executor.sink_ = std::move(sink);
    }
    ~Reporting() { executor.sink_ = nullptr; }
    PyWebScraperExecutor& executor;
  };

  WebScraperExecutor::PageSink sink_;

  // The native runner of one crawl, after the key check that comes ahead
  // of any traffic.
  WebScraperExecutor prepared(py::object self) {
    if (type_.needs_zyte_key && (!kwargs_.contains("zyte_api_key") || kwargs_["zyte_api_key"].is_none())) {
      py::object error =
          imported("vorn_tessary.downloader.html.exception").attr("ZyteApiKeyNotProvidedException")();
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      throw py::error_already_set();
    }
    kwargs_["callback"] = self.attr("_crawler_results");
    return WebScraperExecutor(std::vector<std::string>{}, json_options(kwargs_), type_);
  }
};

// The executor whose own _crawler_results `callback` is, or null.
PyWebScraperExecutor* recorder_of(py::handle callback) {
  py::object owner = py::getattr(callback, "__self__", py::none());
  if (!py::isinstance<PyWebScraperExecutor>(owner)) return nullptr;
  if (py::str(py::getattr(callback, "__name__", py::str())).cast<std::string>() != "_crawler_results") return nullptr;
  return owner.cast<PyWebScraperExecutor*>();
}

// The Python-facing spider behind a bound one.
template <class Py, class T>
Py& python_spider(T& spider) {
  auto* py_spider = dynamic_cast<Py*>(&spider);
  if (!py_spider) throw TypeError("the spider was not made from Python");
  return *py_spider;
}

// The native start hooks and parse, as a subclass's super() reaches them.
template <class Py, class Class>
void bind_start_and_parse(Class& cls) {
  using T = typename Class::type;
  cls.def("start_requests",
          [](py::object self) {
            py::list requests = py::cast(python_spider<Py>(self.cast<T&>()).native_start_requests());
            if constexpr (std::is_base_of_v<downloader::CrawlBaseSpider, T>) {
              // Their meta names the spider's errback, as add_playwright's do.
              for (py::handle r : requests) r.attr("_errback") = self.attr("errback");
            }
            return requests;
          },
          "The first requests: one per start URL, in order.")
      .def("start", [](py::object self) { return imported(kSpidersModule).attr("_start")(self); },
           "The asynchronous start hook: yields start_requests() one by one.")
      .def("parse",
           [](T& s, std::shared_ptr<crawl::Response> response, py::kwargs) {
             crawl::Requests follow;
             python_spider<Py>(s).native_parse(*response, follow);
             return follow;
           },
           py::arg("response"));
}

// The link-following spiders: made from keyword options, their class
// settings readable through "_class_settings" for the Python classes' tables.
void bind_link_spiders(py::module_& m) {
  using downloader::CrawlBaseSpider;
  using downloader::CrawlSitemapLinkSpider;
  using downloader::CrawlSitemapSpider;
  py::class_<web::LinkExtractor, std::shared_ptr<web::LinkExtractor>>(
      m, "LinkExtractor", "Which links of a page a crawl rule takes; patterns are compiled once, here.")
      .def(py::init([](py::object allow, py::object deny, py::object allow_domains, py::object deny_domains,
                       bool canonicalize, bool unique, py::object deny_extensions) {
             web::LinkExtractorOptions o;
             o.allow = one_or_many(allow, true);
             o.deny = one_or_many(deny, true);
             o.allow_domains = one_or_many(allow_domains, false);
             o.deny_domains = one_or_many(deny_domains, false);
             o.canonicalize = canonicalize;
             o.unique = unique;
             if (!deny_extensions.is_none()) o.deny_extensions = one_or_many(deny_extensions, false);
             return std::make_shared<web::LinkExtractor>(std::move(o));
           }),
           py::arg("allow") = py::tuple(), py::arg("deny") = py::tuple(), py::arg("allow_domains") = py::tuple(),
           py::arg("deny_domains") = py::tuple(), py::arg("canonicalize") = false, py::arg("unique") = true,
           py::arg("deny_extensions") = py::none())
      .def_property_readonly("canonicalize", [](const web::LinkExtractor& e) { return e.options().canonicalize; })
      .def_property_readonly("allow_domains", [](const web::LinkExtractor& e) { return e.options().allow_domains; })
      .def_property_readonly("deny_domains", [](const web::LinkExtractor& e) { return e.options().deny_domains; })
      .def("extract_links",
           [](const web::LinkExtractor& e, std::shared_ptr<crawl::Response> r) {
             const std::string* type = r->header("Content-Type");
             return e.extract_links(r->url, type ? *type : std::string(), r->body).urls;
           },
           py::arg("response"), "The URLs of the page's links the extractor takes, in page order.");

  auto crawl_spider = py::class_<CrawlBaseSpider, PageSpider, PyCrawlBaseSpider, std::shared_ptr<CrawlBaseSpider>>(
      m, "CrawlBaseSpider", py::dynamic_attr(),
      "Follows links outward from its start URLs and reports every page below them.");
  bind_start_and_parse<PyCrawlBaseSpider>(crawl_spider);
  crawl_spider
      .def(py::init([](py::args, py::kwargs kwargs) -> std::shared_ptr<CrawlBaseSpider> {
        // CrawlPDFSpider's Python class names its native kind "pdf".
        py::dict options(kwargs);
        const bool pdf = options.contains("_native_kind") &&
                         py::str(options["_native_kind"]).cast<std::string>() == "pdf";
        if (options.contains("_native_kind")) PyDict_DelItemString(options.ptr(), "_native_kind");
        auto made = std::make_shared<PyCrawlBaseSpider>(json_options(options));
        made->pdf = pdf;
        return made;
      }))
      .def("parse_web",
           [](CrawlBaseSpider& s, std::shared_ptr<crawl::Response> response) {
             crawl::Requests follow;
             s.CrawlBaseSpider::parse_web(*response, follow);
             return follow;
           },
           py::arg("response"), "Reports the page, then answers the requests for its links.")
      .def("follow_selected_urls",
           [](CrawlBaseSpider& s, std::shared_ptr<crawl::Response> response) {
             crawl::Requests follow;
             s.follow_selected_urls(*response, follow);
             return follow;
           },
           py::arg("response"))
      .def("add_playwright",
           [](py::object self, py::object request, py::object) {
             // The caller's own request object, marked in place and answered.
             auto& spider = self.cast<CrawlBaseSpider&>();
             auto& r = request.cast<crawl::Request&>();
             spider.CrawlBaseSpider::add_playwright(r);
             if (auto* own = dynamic_cast<PyCrawlBaseSpider*>(&spider); own && own->pdf) {
               downloader::CrawlPDFSpider::mark_for_pdf(r);
             }
             request.attr("_errback") = self.attr("errback");
             return request;
           },
           py::arg("request"), py::arg("response") = py::none(),
           "Marks the request for the browser page source; answers it.")
      .def_static("_class_settings", [] { return from_json(CrawlBaseSpider().custom_settings()); })
      .def("_set_rules",
           [](py::object self, py::iterable rules) {
             // Rule objects: a hook named by a method the native spider
             // has stays a name; any other is looked up on the spider now.
             std::vector<downloader::CrawlRule> out;
             for (py::handle rule : rules) {
               if (!py::hasattr(rule, "link_extractor") || !py::hasattr(rule, "callback")) {
                 throw TypeError(std::string("rules must hold Rule objects, not ") + Py_TYPE(rule.ptr())->tp_name);
               }
               downloader::CrawlRule r;
               py::object extractor = rule.attr("link_extractor");
               if (!extractor.is_none() && !py::isinstance<web::LinkExtractor>(extractor)) {
                 throw TypeError(std::string("a rule's link_extractor must be a LinkExtractor, not ") +
                                 Py_TYPE(extractor.ptr())->tp_name);
               }
               if (!extractor.is_none()) r.link_extractor = extractor.cast<std::shared_ptr<web::LinkExtractor>>();
               py::object follow = py::getattr(rule, "follow", py::none());
               if (!follow.is_none()) r.follow = truthy(follow);
               py::object callback = py::getattr(rule, "callback", py::none());
               if (py::isinstance<py::str>(callback)) {
                 const std::string name = callback.cast<std::string>();
                 if (name == "parse_web" || name == "parse") {
                   r.callback = name;
                 } else {
                   r.callback_fn = python_callback(self.attr(name.c_str()));
                 }
               } else if (!callback.is_none()) {
                 r.callback_fn = python_callback(callback);
               }
               py::object hook = py::getattr(rule, "process_request", py::none());
               if (py::isinstance<py::str>(hook)) {
                 const std::string name = hook.cast<std::string>();
                 if (name == "add_playwright") {
                   r.process_request = name;
                 } else {
                   r.process_request_fn = python_request_hook(self.attr(name.c_str()));
                 }
               } else if (!hook.is_none()) {
                 r.process_request_fn = python_request_hook(hook);
               }
               out.push_back(std::move(r));
             }
             self.cast<CrawlBaseSpider&>().set_rules(std::move(out));
           },
           py::arg("rules"));
  // One native class for both sitemap spiders: the Python classes name the
  // native kind ("sitemap" or "link") as "_native_kind", so the link
  // spider's Python class can derive from the sitemap spider's.
  auto sitemap_spider =
      py::class_<CrawlSitemapSpider, PageSpider, PySitemapSpider, std::shared_ptr<CrawlSitemapSpider>>(
          m, "CrawlSitemapSpider", py::dynamic_attr(),
          "Walks robots.txt sitemap lines, sitemap indexes and URL sets and reports every listed page.");
  bind_start_and_parse<PySitemapSpider>(sitemap_spider);
  // A response hook's native body, as a subclass's super() reaches it.
  auto response_hook = [&](const char* name, void (*hook)(PySitemapSpider&, const crawl::Response&, crawl::Requests&)) {
    sitemap_spider.def(
        name,
        [hook](CrawlSitemapSpider& s, std::shared_ptr<crawl::Response> response) {
          crawl::Requests follow;
          hook(python_spider<PySitemapSpider>(s), *response, follow);
          return follow;
        },
        py::arg("response"));
  };
  response_hook("_follow_links", [](PySitemapSpider& s, const crawl::Response& r, crawl::Requests& f) {
    s.native_follow_links(r, f);
  });
  response_hook("_parse_sitemap", [](PySitemapSpider& s, const crawl::Response& r, crawl::Requests& f) {
    s.CrawlSitemapSpider::parse_sitemap(r, f);
  });
  response_hook("_parse_robots_txt", [](PySitemapSpider& s, const crawl::Response& r, crawl::Requests& f) {
    s.CrawlSitemapSpider::parse_robots_txt(r, f);
  });
  response_hook("_parse_sitemap_body", [](PySitemapSpider& s, const crawl::Response& r, crawl::Requests& f) {
    s.CrawlSitemapSpider::parse_sitemap_body(r, f);
  });
  sitemap_spider
      .def("_handle_response",
           [](CrawlSitemapSpider& s, std::shared_ptr<crawl::Response> response) {
             python_spider<PySitemapSpider>(s).native_handle_response(*response);
           },
           py::arg("response"))
      .def("sitemap_filter", [](const CrawlSitemapSpider&, py::object entries) { return entries; },
           py::arg("entries"), "The entries of a parsed sitemap to walk: all of them.")
      .def("_parse_sitemap_index",
           [](CrawlSitemapSpider& s, py::object entries) {
             crawl::Requests follow;
             s.CrawlSitemapSpider::parse_sitemap_index(native_entries(entries), follow);
             return follow;
           },
           py::arg("entries"))
      .def("_parse_urlset",
           [](CrawlSitemapSpider& s, py::object entries) {
             crawl::Requests follow;
             python_spider<PySitemapSpider>(s).native_parse_urlset(native_entries(entries), follow);
             return follow;
           },
           py::arg("entries"))
      .def(py::init([](py::args, py::kwargs kwargs) -> std::shared_ptr<CrawlSitemapSpider> {
        py::dict options(kwargs);
        const bool link = options.contains("_native_kind") &&
                          py::str(options["_native_kind"]).cast<std::string>() == "link";
        if (options.contains("_native_kind")) PyDict_DelItemString(options.ptr(), "_native_kind");
        return std::make_shared<PySitemapSpider>(json_options(options), link);
      }))
      .def_readwrite("sitemap_urls", &CrawlSitemapSpider::sitemap_urls)
      .def_readwrite("is_follow_page", &CrawlSitemapSpider::is_follow_page)
      .def_readwrite("sitemap_alternate_links", &CrawlSitemapSpider::sitemap_alternate_links)
      .def("_set_sitemap_rules",
           [](py::object self, py::iterable rules, py::iterable follow) {
             std::vector<downloader::SitemapRule> cbs;
             for (py::handle pair : rules) {
               py::tuple rule(py::reinterpret_borrow<py::object>(pair));
               if (rule.size() != 2) throw TypeError("a sitemap rule is a (pattern, callback) pair");
               downloader::SitemapRule r;
               r.pattern = downloader::UrlPattern(pattern_text(rule[0]));
               if (py::isinstance<py::str>(rule[1]) && rule[1].cast<std::string>() == "parse") {
                 r.callback = "parse";
               } else {
                 py::object hook = py::isinstance<py::str>(rule[1])
                                       ? self.attr(rule[1].cast<std::string>().c_str())
                                       : py::reinterpret_borrow<py::object>(rule[1]);
                 r.callback_fn = python_callback(hook);
               }
               cbs.push_back(std::move(r));
             }
             std::vector<downloader::UrlPattern> patterns;
             for (py::handle p : follow) patterns.emplace_back(pattern_text(p));
             auto& spider = self.cast<CrawlSitemapSpider&>();
             spider.set_sitemap_rules(std::move(cbs));
             spider.set_sitemap_follow(std::move(patterns));
           },
           py::arg("rules"), py::arg("follow"))
      .def_static("_class_settings", [](const std::string& kind) {
        return from_json(kind == "link" ? CrawlSitemapLinkSpider().custom_settings()
                                        : CrawlSitemapSpider().custom_settings());
      });
}

}  // namespace

void bind_downloader_spider(py::module_& m) {
  // Spider tables (a Python one too) name the browser handler in DOWNLOAD_HANDLERS.
  crawl::register_browser_download_handler();
  py::class_<crawl::Request>(m, "Request", "A request for the crawl to fetch.", py::dynamic_attr())
      .def(py::init([](std::string url, py::object callback, std::string method, py::object headers, py::object body,
                       py::object meta, int priority, bool dont_filter, py::object errback) {
             crawl::Request r;
             r.url = std::move(url);
             r.method = std::move(method);
             if (!headers.is_none()) {
               for (auto [name, value] : py::dict(headers)) {
                 auto text = [](py::handle v) {
                   return py::isinstance<py::bytes>(v) ? v.cast<std::string>() : py::str(v).cast<std::string>();
                 };
                 r.headers.emplace_back(text(name), text(value));
               }
             }
             if (!body.is_none()) r.body = py::isinstance<py::str>(body) ? body.cast<std::string>() : py::bytes(body).cast<std::string>();
             if (!meta.is_none()) r.meta = to_json(meta);
             r.priority = priority;
             r.dont_filter = dont_filter;
             // A Python callable runs with the GIL taken around the call only;
             // what it yields joins the crawl.
             if (!callback.is_none()) r.callback = python_callback(callback);
             if (!errback.is_none()) r.errback = python_errback(errback);
             return r;
           }),
           py::arg("url"), py::arg("callback") = py::none(), py::arg("method") = "GET",
           py::arg("headers") = py::none(), py::arg("body") = py::none(), py::arg("meta") = py::none(),
           py::arg("priority") = 0, py::arg("dont_filter") = false, py::arg("errback") = py::none())
      .def_readwrite("url", &crawl::Request::url)
      .def_readwrite("method", &crawl::Request::method)
      .def_readwrite("priority", &crawl::Request::priority)
      .def_readwrite("dont_filter", &crawl::Request::dont_filter)
      .def_property(
          "meta",
          [](py::object self) {
            py::dict meta = from_json(self.cast<const crawl::Request&>().meta);
            // Entries that are Python objects, kept beside the data.
            if (py::hasattr(self, "_errback")) meta["errback"] = self.attr("_errback");
            if (py::hasattr(self, "_playwright_page")) meta["playwright_page"] = self.attr("_playwright_page");
            return meta;
          },
          [](py::object self, py::object meta) {
            crawl::Request& r = self.cast<crawl::Request&>();
            if (meta.is_none()) {
              r.meta = Json::object();
              return;
            }
            py::dict data = py::dict(meta);
            if (data.contains("errback")) self.attr("_errback") = data.attr("pop")("errback");
            if (data.contains("playwright_page")) self.attr("_playwright_page") = data.attr("pop")("playwright_page");
            r.meta = to_json(data);
          },
          "A copy of the request's meta; set it whole to change it.")
      .def_property_readonly("body", [](const crawl::Request& r) { return py::bytes(r.body); });

  py::class_<crawl::Response, std::shared_ptr<crawl::Response>>(m, "Response",
                                                               "A downloaded response, as a spider's parse receives it.")
      .def_readonly("url", &crawl::Response::url)
      .def_readonly("status", &crawl::Response::status)
      .def_readonly("request", &crawl::Response::request)
      .def_property_readonly("body", [](const crawl::Response& r) { return py::bytes(r.body); })
      .def_property_readonly("headers", [](const crawl::Response& r) { return headers_dict(r.headers); })
      .def_property_readonly("meta", [](const crawl::Response& r) { return meta_with_page(r.meta(), r.page); })
      .def("follow",
           [](const crawl::Response& r, const std::string& url, py::object callback) {
             return r.follow(url, callback.is_none() ? crawl::Callback() : python_callback(callback));
           },
           py::arg("url"), py::arg("callback") = py::none(),
           "A GET request for `url` resolved against this response's URL.");

  py::class_<crawl::Failure>(m, "Failure", "A request that ended without a response for its callback.")
      .def_property_readonly(
          "request",
          [](py::object self) -> py::object {
            const crawl::Failure& f = self.cast<const crawl::Failure&>();
            if (!f.page) return py::cast(f.request, py::return_value_policy::reference_internal, self);
            // A copy that shows the page in its meta.
            py::object request = py::cast(f.request);
            request.attr("_playwright_page") = py::cast(python_page(f.page));
            return request;
          })
      .def_readonly("status", &crawl::Failure::status)
      .def_property_readonly("value", &failure_value, "The error: the one raised, else RequestFailedError.")
      .def("getErrorMessage", [](const crawl::Failure& f) { return f.message; });

  py::class_<CrawlSettings, std::shared_ptr<CrawlSettings>>(m, "Settings", "Crawl settings by priority.")
      .def("get",
           [](const CrawlSettings& s, const std::string& name, py::object fallback) {
             return s.values.has(name) ? from_json(s.values.get(name)) : fallback;
           },
           py::arg("name"), py::arg("default") = py::none())
      .def("__getitem__", [](const CrawlSettings& s, const std::string& name) { return from_json(s.values.get(name)); })
      .def("__contains__", [](const CrawlSettings& s, const std::string& name) { return s.values.has(name); })
      .def("getint", [](const CrawlSettings& s, const std::string& n, long d) { return s.values.get_int(n, d); },
           py::arg("name"), py::arg("default") = 0)
      .def("getfloat", [](const CrawlSettings& s, const std::string& n, double d) { return s.values.get_float(n, d); },
           py::arg("name"), py::arg("default") = 0.0)
      .def("getbool", [](const CrawlSettings& s, const std::string& n, bool d) { return s.values.get_bool(n, d); },
           py::arg("name"), py::arg("default") = false)
      .def("getlist", [](const CrawlSettings& s, const std::string& n) { return s.values.get_list(n); },
           py::arg("name"))
      .def("getpriority",
           [](const CrawlSettings& s, const std::string& n) -> py::object {
             const int p = s.values.priority(n);
             return p < 0 ? py::object(py::none()) : py::object(py::int_(p));
           },
           py::arg("name"))
      .def("set",
           [](CrawlSettings& s, const std::string& name, py::object value, py::object priority) {
             const int level = py::isinstance<py::str>(priority)
                                   ? crawl::settings_priority(priority.cast<std::string>())
                                   : priority.cast<int>();
             s.set(name, to_json(value), level);
           },
           py::arg("name"), py::arg("value"), py::arg("priority") = "project");

  py::class_<PyCrawler>(m, "Crawler", py::dynamic_attr(),
                        "The crawl a spider's from_crawler receives: its settings and spider class.")
      .def_readonly("settings", &PyCrawler::settings)
      .def_readonly("spidercls", &PyCrawler::spidercls);

  // What every page spider shows Python: its URL lists and its page callback.
  py::class_<PageSpider, std::shared_ptr<PageSpider>>(m, "_PageSpider", py::dynamic_attr())
      .def("_set_crawler",
           [](py::object self, py::object crawler) {
             // What from_crawler set is applied again once the crawl has
             // applied the class table and the run's options.
             const PyCrawler& c = crawler.cast<const PyCrawler&>();
             if (auto* replay = dynamic_cast<SettingsReplay*>(self.cast<PageSpider*>())) {
               replay->python_settings = c.settings;
             }
             self.attr("crawler") = crawler;
             self.attr("settings") = py::cast(c.settings);
           },
           py::arg("crawler"))
      .def_readwrite("start_urls", &PageSpider::start_urls)
      .def_property(
          "allowed_domains", [](const PageSpider& s) { return s.allowed_domains; },
          [](PageSpider& s, py::object domains) {
            // One domain given as a string is a one-entry list, never its letters.
            s.allowed_domains = domains.is_none() ? std::vector<std::string>() : one_or_many(domains, false);
          })
      .def_property(
          "callback",
          [](const PageSpider& s) -> py::object {
            if (!s.callback) return py::none();
            PageCallback callback = s.callback;
            return py::cpp_function([callback](const std::string& url, py::object content) {
              callback(url, native_content(content));
            });
          },
          [](PageSpider& s, py::object callback) {
            if (callback.is_none()) {
              s.callback = nullptr;
              return;
            }
            // The executor's own recorder is called natively, without the lock.
            if (PyWebScraperExecutor* executor = recorder_of(callback)) {
              s.callback = [executor](const std::string& url, PageContent content) {
                executor->record(url, std::move(content));
              };
              return;
            }
            auto ref = std::make_shared<PyRef>(callback);
            s.callback = [ref](const std::string& url, PageContent content) {
              py::gil_scoped_acquire gil;
              ref->get()(url, content_object(content));
            };
          });

  auto spider = py::class_<ScrapeSpider, PageSpider, PyScrapeSpider, std::shared_ptr<ScrapeSpider>>(
      m, "ScrapeSpider", py::dynamic_attr(),
      "The page spider: requests each start URL once and reports each response through its callback.");
  spider
      .def(py::init([](py::args, py::kwargs kwargs) {
             // The Python class names the native spider it stands on as
             // "_native_kind": "page" or "zyte".
             py::dict options(kwargs);
             const bool zyte = options.contains("_native_kind") &&
                               py::str(options["_native_kind"]).cast<std::string>() == "zyte";
             if (options.contains("_native_kind")) PyDict_DelItemString(options.ptr(), "_native_kind");
             if (zyte) return std::static_pointer_cast<ScrapeSpider>(std::make_shared<PyZyteScrapeSpider>(json_options(options)));
             auto made = std::make_shared<PyScrapeSpider>(json_options(options));
             return std::static_pointer_cast<ScrapeSpider>(made);
           }))
      .def("start_requests", [](ScrapeSpider& s) { return python_spider<PyScrapeSpider>(s).native_start_requests(); },
           "The first requests: one per start URL, in order.")
      .def("start", [](py::object self) { return imported(kSpidersModule).attr("_start")(self); },
           "The asynchronous start hook: yields start_requests() one by one.")
      .def("parse", [](ScrapeSpider& s, std::shared_ptr<crawl::Response> response, py::kwargs) {
             crawl::Requests follow;
             python_spider<PyScrapeSpider>(s).native_parse(*response, follow);
           }, py::arg("response"))
      .def_static("_class_settings", [](const std::string& kind) {
             if (kind == "playwright") return from_json(downloader::PlaywrightScrapeSpider().custom_settings());
             return from_json(kind == "zyte" ? downloader::ZyteScrapeSpider::class_settings()
                                             : ScrapeSpider().custom_settings());
           })
      .def_static("get_content_type", [](std::shared_ptr<crawl::Response> response) {
             return ScrapeSpider::get_content_type(*response);
           }, py::arg("response"));

  bind_link_spiders(m);

  py::class_<PyWebScraperExecutor>(m, "WebScraperExecutor",
                                   "Runs one crawl of one spider class and answers (URL, content) pairs.")
      .def(py::init<py::object, py::kwargs>(), py::arg("urls"))
      .def_readonly("kwargs", &PyWebScraperExecutor::kwargs_)
      .def_readonly("spider", &PyWebScraperExecutor::spider_)
      .def_readonly("items", &PyWebScraperExecutor::items_)
      .def_property_readonly("results", [](const PyWebScraperExecutor&) { return py::none(); })
      .def("get_url_content_pairs", [](py::object self) {
             return self.cast<PyWebScraperExecutor&>().get_url_content_pairs(self);
           }, "Runs one crawl; answers the reported pages as (url, bytes or exception) pairs.")
      .def("_crawler_results", &PyWebScraperExecutor::crawler_results, py::arg("url"), py::arg("item"))
      .def("_crawl_into", [](py::object self, py::object take) {
             self.cast<PyWebScraperExecutor&>().crawl_into(self, take);
           }, py::arg("take"),
           "Runs the crawl of get_url_content_pairs(), calling take(url, item) for each report as it "
           "arrives instead of holding them; what take raises ends the crawl.")
      .def_static("_is_connected_to_internet", [] {
             return run_native([] { return WebScraperExecutor::_is_connected_to_internet(); });
           });
  // Each class names the module that publishes it.
  constexpr const char* kSpiders = "vorn_tessary.downloader.html.scraper.scraper.spiders.";
  publish(m.attr("Request"), (std::string(kSpiders) + "scrape_spider").c_str());
  publish(m.attr("Response"), (std::string(kSpiders) + "scrape_spider").c_str());
  publish(m.attr("LinkExtractor"), (std::string(kSpiders) + "crawl_spider").c_str());
  publish(m.attr("WebScraperExecutor"), "vorn_tessary.downloader.html.scraper.web_scraper_executor");
  m.def("set_connectivity_probe_url", &WebScraperExecutor::set_connectivity_probe_url, py::arg("url"),
        "Where the runner's connectivity probe goes before each crawl.");
  m.def("connectivity_probe_url", &WebScraperExecutor::connectivity_probe_url);
}

}  // namespace vorn_tessary::py_bind
