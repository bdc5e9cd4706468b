// vorn_tessary.downloader.html.scraper: the crawl runner and the spiders
// over our crawl engine. The spiders and the crawl's objects are declared
// (vorn_tessary/component/components/downloader.inc) and bound as one family
// here; the objects' hand-bound members are in downloader_spider_crawl.cc. A
// caller's Python subclass of a spider has the hooks it replaces (parse,
// parse_web, the sitemap hooks, start, ...) and its requests' Python
// callbacks and errbacks called from the engine with the GIL held around
// each call only; whether its class replaces a hook is looked up once per
// spider, so a hook it leaves alone runs natively and a plain crawl never
// takes the GIL. The crawl itself runs with the GIL released; its pages
// reach Python once, as one list, when it ends.
#include <atomic>
#include <memory>

#include "python/bind/declaration.h"
#include "python/bind/downloader_spider_python.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/browser_download_handler.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_pdf_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/playwright_scrape_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/scrape_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/zyte_scrape_spider.h"
#include "vorn_tessary/downloader/html/scraper/web_scraper_executor.h"

namespace vorn_tessary::py_bind {

namespace spider_binding {

using namespace crawl_python;
using downloader::CrawlBaseSpider;
using downloader::CrawlSitemapLinkSpider;
using downloader::CrawlSitemapSpider;
using downloader::PageCallback;
using downloader::PageContent;
using downloader::PageSpider;
using downloader::ScrapeSpider;
using downloader::SpiderType;
using downloader::WebScraperExecutor;

constexpr char kSpidersModule[] = "vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider";

// ---- The native side every Python spider shares ----------------------------
// The spiders' trampolines stand on these: the layers their VT_OVERRIDE rows
// make call a subclass's hooks, and fall back on what is here.

// What the binding reaches on any spider made from Python.
struct PythonSpider {
  virtual ~PythonSpider() = default;
  // The native start requests and parse, as a subclass's super() reaches them.
  virtual crawl::Requests native_start_requests() = 0;
  virtual void native_parse(const crawl::Response& response, crawl::Requests& follow) = 0;
  // The settings a Python from_crawler wrote, for the crawl to apply again.
  std::shared_ptr<CrawlSettings> python_settings;
};

PythonSpider& python_spider(PageSpider& spider) {
  auto* made = dynamic_cast<PythonSpider*>(&spider);
  if (!made) throw TypeError("the spider was not made from Python");
  return *made;
}

// The Python class's name and settings table, the start hooks, and the
// settings a Python from_crawler wrote, applied again once the crawl has
// applied its own. `Root` is the class Python binds.
template <class Native, class Root>
class SpiderCore : public Native, public PythonSpider {
 public:
  using Native::Native;

  std::string name() const override {
    return with_gil([&] {
      py::object value = py::getattr(self(), "name", py::none());
      return value.is_none() ? Native::name() : py::str(value).cast<std::string>();
    });
  }
  Json custom_settings() const override {
    return with_gil([&] {
      // The class's table: the instance attribute of that name is the run's
      // "custom_settings" option, which from_crawler applies over it.
      py::object table = py::getattr(py::type::of(self()), "custom_settings", py::none());
      return table.is_none() ? Json::object() : to_json(table);
    });
  }
  // By hand, not a row: the asynchronous start hook "start" and
  // "start_requests" stand in for each other, "start" first.
  crawl::Requests start_requests() override {
    const bool start = defines(start_, "start");
    if (!start && !defines(start_requests_, "start_requests")) return native_start_requests();
    return with_gil([&] {
      crawl::Requests out;
      drain(py::get_override(root(), start ? "start" : "start_requests")(), out);
      return out;
    });
  }
  void from_crawler(crawl::Crawler& crawler) override {
    native_from_crawler(crawler);
    if (!python_settings) return;
    for (const auto& [name, value, priority] : python_settings->writes)
      crawler.settings().set(name, value, priority);
  }
  crawl::Requests native_start_requests() override { return Native::start_requests(); }
  void native_parse(const crawl::Response& response, crawl::Requests& follow) override {
    Native::parse(response, follow);
  }
  virtual void native_from_crawler(crawl::Crawler& crawler) { Native::from_crawler(crawler); }

 protected:
  const Root* root() const { return static_cast<const Root*>(this); }
  py::object self() const { return py::cast(root()); }
  // Whether the Python class defines `name`, looked up once.
  bool defines(std::atomic<signed char>& known, const char* name) const {
    signed char v = known.load(std::memory_order_relaxed);
    if (v < 0) {
      v = with_gil([&]() -> signed char { return detail::python_defines(root(), name); });
      known.store(v, std::memory_order_relaxed);
    }
    return v == 1;
  }
  mutable std::atomic<signed char> start_{-1}, start_requests_{-1}, add_playwright_{-1};
};

// The page spider; with `zyte`, ZyteScrapeSpider's native hooks (the key
// into the settings, the rendered-page requests, the report of every body).
class ScrapeCore : public SpiderCore<ScrapeSpider, ScrapeSpider> {
 public:
  using SpiderCore::SpiderCore;
  void from_crawler(crawl::Crawler& crawler) override {
    SpiderCore::from_crawler(crawler);
    if (zyte) downloader::ZyteScrapeSpider::apply_key(*this, crawler);
  }
  crawl::Requests native_start_requests() override {
    return zyte ? downloader::ZyteScrapeSpider::requests_for(*this) : SpiderCore::native_start_requests();
  }
  void parse(const crawl::Response& response, crawl::Requests& follow) override {
    if (zyte) {
      downloader::ZyteScrapeSpider::report(*this, response);
    } else {
      ScrapeSpider::parse(response, follow);
    }
  }
  void native_parse(const crawl::Response& response, crawl::Requests& follow) override {
    ScrapeCore::parse(response, follow);
  }

  bool zyte = false;
};

// The link-following spider; with `pdf`, CrawlPDFSpider's native hooks.
// A rule may name any method of the Python class; add_playwright is
// replaced through the rule that names it (by hand: the Python hook takes
// the response too and may drop the request).
class CrawlCore : public SpiderCore<CrawlBaseSpider, CrawlBaseSpider> {
 public:
  using SpiderCore::SpiderCore;
  void parse_web(const crawl::Response& response, crawl::Requests& follow) override {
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

  bool pdf = false;

 protected:
  downloader::RequestHook named_request_hook(const std::string& name) override {
    if (name == "add_playwright" && !defines(add_playwright_, "add_playwright")) {
      return CrawlBaseSpider::named_request_hook(name);
    }
    return with_gil([&] { return python_request_hook(self().attr(name.c_str())); });
  }
  crawl::Callback named_callback(const std::string& name) override {
    if (name == "parse_web" || name == "parse") return CrawlBaseSpider::named_callback(name);
    return with_gil([&] { return python_callback(self().attr(name.c_str())); });
  }
};

// Both sitemap spiders, one native class: with `link`,
// CrawlSitemapLinkSpider's hooks, else CrawlSitemapSpider's, so that the
// Python link spider can derive from the Python sitemap spider.
class SitemapCore : public SpiderCore<CrawlSitemapLinkSpider, CrawlSitemapSpider> {
 public:
  using Sitemap = CrawlSitemapSpider;
  using Link = CrawlSitemapLinkSpider;
  using Entries = std::vector<web::SitemapEntry>;

  SitemapCore(Json options, bool link) : SpiderCore(std::move(options)), link_(link) {}

  void native_from_crawler(crawl::Crawler& crawler) override {
    link_ ? Link::from_crawler(crawler) : Sitemap::from_crawler(crawler);
  }
  void handle_response(const crawl::Response& r) override {
    link_ ? Link::handle_response(r) : Sitemap::handle_response(r);
  }
  void follow_links(const crawl::Response& r, crawl::Requests& f) override {
    link_ ? Link::follow_links(r, f) : Sitemap::follow_links(r, f);
  }
  void parse_urlset(const Entries& e, crawl::Requests& f) override {
    link_ ? Link::parse_urlset(e, f) : Sitemap::parse_urlset(e, f);
  }

 protected:
  crawl::Callback named_callback(const std::string& name) override {
    if (name == "parse") return Sitemap::named_callback(name);
    return with_gil([&] { return python_callback(self().attr(name.c_str())); });
  }

 private:
  bool link_;
};

// How a spider hook's Python method is called: with the response (or the
// sitemap entries) as Python sees them, and what it answers drained into
// the crawl.
template <detail::FixedText Python>
struct response_hook {
  static constexpr const char* python_name = Python.c_str();
  static void call(const py::function& fn, const crawl::Response& response, crawl::Requests& follow) {
    drain(fn(python_response(response)), follow);
  }
  // A hook whose requests the crawl does not take.
  static void call(const py::function& fn, const crawl::Response& response) {
    crawl::Requests ignored;
    drain(fn(python_response(response)), ignored);
  }
};
template <detail::FixedText Python>
struct entries_hook {
  static constexpr const char* python_name = Python.c_str();
  static void call(const py::function& fn, const std::vector<web::SitemapEntry>& entries,
                   crawl::Requests& follow) {
    drain(fn(entries_object(entries)), follow);
  }
  // The filter: the entries it answers replace them.
  static std::vector<web::SitemapEntry> call(const py::function& fn,
                                             std::vector<web::SitemapEntry>& entries) {
    return native_entries(fn(entries_object(entries)));
  }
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
    type_.make = [cls, options](const Json&) {
      return with_gil([&] {
        py::object made = make_spider(cls->get(), py::reinterpret_borrow<py::dict>(options->get()));
        auto native = made.cast<std::shared_ptr<PageSpider>>();
        auto keep = std::make_shared<PyRef>(made);
        return std::shared_ptr<PageSpider>(native.get(), [native, keep](PageSpider*) mutable {
          with_gil([&] {
            native.reset();
            keep.reset();
          });
        });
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
      with_gil([&] {
        py::object value = content_object(item);
        std::string().swap(item.bytes);
        take(py::str(url), value);
      });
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
  if (py::str(py::getattr(callback, "__name__", py::str())).cast<std::string>() != "_crawler_results")
    return nullptr;
  return owner.cast<PyWebScraperExecutor*>();
}

// ---- The family ------------------------------------------------------------

// The spiders' native hooks as a subclass's super() reaches them, and what
// their Python classes hand the native side; by hand: they answer the
// requests a native hook adds to its out-parameter, and take Python
// objects (rule objects, patterns, the crawler, a method's name).
template <class T, class Fn>
auto response_op(Fn fn) {
  return [fn](T& spider, std::shared_ptr<crawl::Response> response) {
    crawl::Requests follow;
    fn(spider, *response, follow);
    return follow;
  };
}

// The spider's options: every keyword but "_native_kind", the native
// spider the Python class stands on ("zyte", "pdf", "link" or its own).
std::string take_native_kind(py::dict& options) {
  if (!options.contains("_native_kind")) return "";
  std::string kind = py::str(options["_native_kind"]).cast<std::string>();
  PyDict_DelItemString(options.ptr(), "_native_kind");
  return kind;
}

// Sets the crawl spider's rules from Rule objects: a hook named by a method
// the native spider has stays a name; any other is looked up on the
// spider now.
void set_rules(py::object self, py::iterable rules) {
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
}

// Sets the sitemap spider's (pattern, callback) rules and follow patterns.
void set_sitemap_rules(py::object self, py::iterable rules, py::iterable follow) {
  std::vector<downloader::SitemapRule> cbs;
  for (py::handle pair : rules) {
    py::tuple rule(py::reinterpret_borrow<py::object>(pair));
    if (rule.size() != 2) throw TypeError("a sitemap rule is a (pattern, callback) pair");
    downloader::SitemapRule r;
    r.pattern = downloader::UrlPattern(pattern_text(rule[0]));
    if (py::isinstance<py::str>(rule[1]) && rule[1].cast<std::string>() == "parse") {
      r.callback = "parse";
    } else {
      py::object hook = py::isinstance<py::str>(rule[1]) ? self.attr(rule[1].cast<std::string>().c_str())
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
}

template <class Cls>
void bind_crawl_spider_by_hand(Cls& cls, const char* component, std::string_view operation) {
  if (operation == "parse_web") {
    def_plain(cls, component, operation,
              response_op<CrawlBaseSpider>([](CrawlBaseSpider& s, const crawl::Response& r,
                                              crawl::Requests& f) { s.CrawlBaseSpider::parse_web(r, f); }),
              py::arg("response"));
  } else if (operation == "follow_selected_urls") {
    def_plain(cls, component, operation,
              response_op<CrawlBaseSpider>([](CrawlBaseSpider& s, const crawl::Response& r,
                                              crawl::Requests& f) { s.follow_selected_urls(r, f); }),
              py::arg("response"));
  } else if (operation == "add_playwright") {
    def_plain(
        cls, component, operation,
        [](py::object self, py::object request, py::object) {
          // The caller's own request object, marked in place and answered.
          auto& spider = self.cast<CrawlBaseSpider&>();
          auto& r = request.cast<crawl::Request&>();
          spider.CrawlBaseSpider::add_playwright(r);
          if (auto* core = dynamic_cast<CrawlCore*>(&spider); core && core->pdf) {
            downloader::CrawlPDFSpider::mark_for_pdf(r);
          }
          request.attr("_errback") = self.attr("errback");
          return request;
        },
        py::arg("request"), py::arg("response") = py::none());
  } else if (operation == "_set_rules") {
    def_plain(cls, component, operation, &set_rules, py::arg("rules"));
  }
}

SitemapCore& sitemap_core(CrawlSitemapSpider& spider) {
  auto* core = dynamic_cast<SitemapCore*>(&spider);
  if (!core) throw TypeError("the spider was not made from Python");
  return *core;
}

template <class Cls>
void bind_sitemap_spider_by_hand(Cls& cls, const char* component, std::string_view operation) {
  using Sitemap = CrawlSitemapSpider;
  using Entries = std::vector<web::SitemapEntry>;
  auto response_hook_op = [&](void (*hook)(Sitemap&, const crawl::Response&, crawl::Requests&)) {
    def_plain(cls, component, operation, response_op<Sitemap>(hook), py::arg("response"));
  };
  auto entries_hook_op = [&](void (*hook)(Sitemap&, const Entries&, crawl::Requests&)) {
    def_plain(
        cls, component, operation,
        [hook](Sitemap& s, py::object entries) {
          crawl::Requests follow;
          hook(s, native_entries(entries), follow);
          return follow;
        },
        py::arg("entries"));
  };
  if (operation == "_handle_response") {
    def_plain(
        cls, component, operation,
        [](Sitemap& s, std::shared_ptr<crawl::Response> response) {
          sitemap_core(s).SitemapCore::handle_response(*response);
        },
        py::arg("response"));
  } else if (operation == "_follow_links") {
    response_hook_op([](Sitemap& s, const crawl::Response& r, crawl::Requests& f) {
      sitemap_core(s).SitemapCore::follow_links(r, f);
    });
  } else if (operation == "_parse_sitemap") {
    response_hook_op(
        [](Sitemap& s, const crawl::Response& r, crawl::Requests& f) { s.Sitemap::parse_sitemap(r, f); });
  } else if (operation == "_parse_robots_txt") {
    response_hook_op(
        [](Sitemap& s, const crawl::Response& r, crawl::Requests& f) { s.Sitemap::parse_robots_txt(r, f); });
  } else if (operation == "_parse_sitemap_body") {
    response_hook_op([](Sitemap& s, const crawl::Response& r, crawl::Requests& f) {
      s.Sitemap::parse_sitemap_body(r, f);
    });
  } else if (operation == "sitemap_filter") {
    def_plain(
        cls, component, operation, [](const Sitemap&, py::object entries) { return entries; },
        py::arg("entries"));
  } else if (operation == "_parse_sitemap_index") {
    entries_hook_op(
        [](Sitemap& s, const Entries& e, crawl::Requests& f) { s.Sitemap::parse_sitemap_index(e, f); });
  } else if (operation == "_parse_urlset") {
    entries_hook_op([](Sitemap& s, const Entries& e, crawl::Requests& f) {
      sitemap_core(s).SitemapCore::parse_urlset(e, f);
    });
  } else if (operation == "_set_sitemap_rules") {
    def_plain(cls, component, operation, &set_sitemap_rules, py::arg("rules"), py::arg("follow"));
  }
}

template <class T, class Cls>
void bind_spider_by_hand(Cls& cls, const char* component, std::string_view operation) {
  using Sitemap = CrawlSitemapSpider;
  if (operation == "__init__") {
    if constexpr (!std::is_same_v<T, PageSpider>) {
      using Made = typename Cls::type_alias;  // the trampoline
      def_init(cls, component, py::init([](py::args, py::kwargs kwargs) -> std::shared_ptr<T> {
                 py::dict options(kwargs);
                 const std::string kind = take_native_kind(options);
                 if constexpr (std::is_same_v<T, Sitemap>) {
                   return std::make_shared<Made>(json_options(options), kind == "link");
                 } else {
                   auto made = std::make_shared<Made>(json_options(options));
                   if constexpr (std::is_same_v<T, ScrapeSpider>) made->zyte = kind == "zyte";
                   if constexpr (std::is_same_v<T, CrawlBaseSpider>) made->pdf = kind == "pdf";
                   return made;
                 }
               }));
    }
  } else if (operation == "_set_crawler") {
    def_plain(
        cls, component, operation,
        [](py::object self, py::object crawler) {
          // What from_crawler set is applied again once the crawl has
          // applied the class table and the run's options.
          const PyCrawler& c = crawler.cast<const PyCrawler&>();
          if (auto* made = dynamic_cast<PythonSpider*>(self.cast<PageSpider*>())) {
            made->python_settings = c.settings;
          }
          self.attr("crawler") = crawler;
          self.attr("settings") = py::cast(c.settings);
        },
        py::arg("crawler"));
  } else if (operation == "start_requests") {
    def_plain(cls, component, operation, [](py::object self) {
      py::list requests = py::cast(python_spider(self.cast<PageSpider&>()).native_start_requests());
      if constexpr (std::is_same_v<T, CrawlBaseSpider>) {
        // Their meta names the spider's errback, as add_playwright's do.
        for (py::handle r : requests) r.attr("_errback") = self.attr("errback");
      }
      return requests;
    });
  } else if (operation == "start") {
    def_plain(cls, component, operation,
              [](py::object self) { return imported(kSpidersModule).attr("_start")(self); });
  } else if (operation == "parse") {
    def_plain(
        cls, component, operation,
        [](PageSpider& s, std::shared_ptr<crawl::Response> response, py::kwargs) -> py::object {
          crawl::Requests follow;
          python_spider(s).native_parse(*response, follow);
          if constexpr (std::is_same_v<T, ScrapeSpider>) return py::none();
          return py::cast(std::move(follow));
        },
        py::arg("response"));
  } else if constexpr (std::is_same_v<T, CrawlBaseSpider>) {
    bind_crawl_spider_by_hand(cls, component, operation);
  } else if constexpr (std::is_same_v<T, Sitemap>) {
    bind_sitemap_spider_by_hand(cls, component, operation);
  }
}

// ---- The family ------------------------------------------------------------

namespace spider_family {

using crawl::Request;
using crawl::Response;
using downloader::CrawlBaseSpider;
using downloader::CrawlSitemapSpider;
using downloader::PageSpider;
using downloader::ScrapeSpider;
struct Settings;  // CrawlSettings
struct Crawler;   // PyCrawler
using web::LinkExtractor;
struct WebScraperExecutor;  // PyWebScraperExecutor

constexpr bool owns(std::string_view module) {
  return module == "vorn_tessary._native.downloader_spider" || module == kSpidersModule ||
         module == "vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider" ||
         module == "vorn_tessary.downloader.html.scraper.web_scraper_executor";
}
constexpr bool dynamic_attributes(std::string_view component) {
  return component != "Response" && component != "Settings" && component != "LinkExtractor" &&
         component != "WebScraperExecutor";
}
// Settings' typed reads and the link extractor's extraction are bound from
// their rows; the rest of the crawl objects' members in
// downloader_spider_crawl.cc, the spiders' and the runner's here (each with
// its reason).
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  if (component == "Settings") return operation == "get" || operation == "set" || operation == "__init__";
  if (component == "LinkExtractor") return operation == "__init__";
  return true;
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation);

#include "python/bind/declaration_family.inc"

template <class D>
struct native_of<Settings, D> {
  using type = CrawlSettings;
};
template <class D>
struct native_of<Crawler, D> {
  using type = PyCrawler;
};
template <class D>
struct native_of<WebScraperExecutor, D> {
  using type = PyWebScraperExecutor;
};

// The URLs of a response's links, read without the GIL.
std::vector<std::string> extract_links(const LinkExtractor& e, std::shared_ptr<crawl::Response> r) {
  const std::string* type = r->header("Content-Type");
  return e.extract_links(r->url, type ? *type : std::string(), r->body).urls;
}
template <>
struct native_member_of<LinkExtractor, "extract_links"> {
  static constexpr auto member = &extract_links;
};
template <class D>
struct trampoline_base_of<ScrapeSpider, D> {
  using type = ScrapeCore;
};
template <class D>
struct trampoline_base_of<CrawlBaseSpider, D> {
  using type = CrawlCore;
};
template <class D>
struct trampoline_base_of<CrawlSitemapSpider, D> {
  using type = SitemapCore;
};

// The hooks a Python subclass may replace (VT_OVERRIDE rows), by the names
// its methods have.
template <class D>
struct override_adapter<"ScrapeSpider", "parse", D> : response_hook<"parse"> {};
template <class D>
struct override_adapter<"CrawlBaseSpider", "parse", D> : response_hook<"parse"> {};
template <class D>
struct override_adapter<"CrawlBaseSpider", "parse_web", D> : response_hook<"parse_web"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "parse", D> : response_hook<"parse"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "handle_response", D> : response_hook<"_handle_response"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "follow_links", D> : response_hook<"_follow_links"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "parse_sitemap", D> : response_hook<"_parse_sitemap"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "parse_robots_txt", D> : response_hook<"_parse_robots_txt"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "parse_sitemap_body", D>
    : response_hook<"_parse_sitemap_body"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "sitemap_filter", D> : entries_hook<"sitemap_filter"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "parse_sitemap_index", D>
    : entries_hook<"_parse_sitemap_index"> {};
template <class D>
struct override_adapter<"CrawlSitemapSpider", "parse_urlset", D> : entries_hook<"_parse_urlset"> {};

template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  using T = typename Cls::type;
  if constexpr (std::is_base_of_v<PageSpider, T>) {
    bind_spider_by_hand<T>(cls, component, operation);
  } else if constexpr (std::is_same_v<T, LinkExtractor>) {
    // The patterns are text or compiled Python patterns, the domains one
    // string or many.
    def_init(cls, component,
             py::init([](py::object allow, py::object deny, py::object allow_domains, py::object deny_domains,
                         bool canonicalize, bool unique, py::object deny_extensions) {
               web::LinkExtractorOptions o;
               o.allow = one_or_many(allow, true);
               o.deny = one_or_many(deny, true);
               o.allow_domains = one_or_many(allow_domains, false);
               o.deny_domains = one_or_many(deny_domains, false);
               o.canonicalize = canonicalize;
               o.unique = unique;
               if (!deny_extensions.is_none()) o.deny_extensions = one_or_many(deny_extensions, false);
               return std::make_shared<LinkExtractor>(std::move(o));
             }),
             py::arg("allow") = py::tuple(), py::arg("deny") = py::tuple(),
             py::arg("allow_domains") = py::tuple(), py::arg("deny_domains") = py::tuple(),
             py::arg("canonicalize") = false, py::arg("unique") = true,
             py::arg("deny_extensions") = py::none());
  } else if constexpr (std::is_same_v<T, PyWebScraperExecutor>) {
    // The runner takes a spider class and keyword options that hold Python
    // objects (the class, the callback) and makes the spider through its
    // from_crawler.
    if (operation == "__init__") {
      def_init(cls, component, py::init<py::object, py::kwargs>(), py::arg("urls"));
    } else {
      def_plain(cls, component, operation, [](py::object self) {
        return self.cast<PyWebScraperExecutor&>().get_url_content_pairs(self);
      });
    }
  }
}

}  // namespace spider_family

}  // namespace spider_binding

void bind_downloader_spider(py::module_& m) {
  using namespace spider_binding;
  // Spider tables (a Python one too) name the browser handler in DOWNLOAD_HANDLERS.
  crawl::register_browser_download_handler();
  spider_family::bind_family(m);
  bind_crawl_objects(m);

  // By hand: properties and static helpers, which rows do not declare. The
  // page callback is the executor's own recorder, called natively without
  // the GIL, or a Python callable.
  bound_class<PageSpider>()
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
            if (PyWebScraperExecutor* executor = recorder_of(callback)) {
              s.callback = [executor](const std::string& url, PageContent content) {
                executor->record(url, std::move(content));
              };
              return;
            }
            s.callback = [sink = py_callback<void(const std::string&, PageContent)>(callback)](
                             const std::string& url, PageContent content) {
              sink.with_callable([&](const py::object& fn) { fn(url, content_object(content)); });
            };
          });
  // Each spider's class table, by the native kind its Python class names.
  bound_class<ScrapeSpider>()
      .def_static("_class_settings",
                  [](const std::string& kind) {
                    if (kind == "playwright")
                      return from_json(downloader::PlaywrightScrapeSpider().custom_settings());
                    return from_json(kind == "zyte" ? downloader::ZyteScrapeSpider::class_settings()
                                                    : ScrapeSpider().custom_settings());
                  })
      .def_static(
          "get_content_type",
          [](std::shared_ptr<crawl::Response> response) { return ScrapeSpider::get_content_type(*response); },
          py::arg("response"));
  bound_class<CrawlBaseSpider>().def_static("_class_settings",
                                            [] { return from_json(CrawlBaseSpider().custom_settings()); });
  bound_class<CrawlSitemapSpider>()
      .def_readwrite("sitemap_urls", &CrawlSitemapSpider::sitemap_urls)
      .def_readwrite("is_follow_page", &CrawlSitemapSpider::is_follow_page)
      .def_readwrite("sitemap_alternate_links", &CrawlSitemapSpider::sitemap_alternate_links)
      .def_static("_class_settings", [](const std::string& kind) {
        return from_json(kind == "link" ? CrawlSitemapLinkSpider().custom_settings()
                                        : CrawlSitemapSpider().custom_settings());
      });

  // Properties, and the runner's inner steps, which rows do not declare.
  bound_class<web::LinkExtractor>()
      .def_property_readonly("canonicalize",
                             [](const web::LinkExtractor& e) { return e.options().canonicalize; })
      .def_property_readonly("allow_domains",
                             [](const web::LinkExtractor& e) { return e.options().allow_domains; })
      .def_property_readonly("deny_domains",
                             [](const web::LinkExtractor& e) { return e.options().deny_domains; });
  bound_class<PyWebScraperExecutor>()
      .def_readonly("kwargs", &PyWebScraperExecutor::kwargs_)
      .def_readonly("spider", &PyWebScraperExecutor::spider_)
      .def_readonly("items", &PyWebScraperExecutor::items_)
      .def_property_readonly("results", [](const PyWebScraperExecutor&) { return py::none(); })
      .def("_crawler_results", &PyWebScraperExecutor::crawler_results, py::arg("url"), py::arg("item"))
      .def(
          "_crawl_into",
          [](py::object self, py::object take) { self.cast<PyWebScraperExecutor&>().crawl_into(self, take); },
          py::arg("take"),
          "Runs the crawl of get_url_content_pairs(), calling take(url, item) for each report as it "
          "arrives instead of holding them; what take raises ends the crawl.")
      .def_static("_is_connected_to_internet",
                  [] { return run_native([] { return WebScraperExecutor::_is_connected_to_internet(); }); });
  m.def("set_connectivity_probe_url", &WebScraperExecutor::set_connectivity_probe_url, py::arg("url"),
        "Where the runner's connectivity probe goes before each crawl.");
  m.def("connectivity_probe_url", &WebScraperExecutor::connectivity_probe_url);
}

}  // namespace vorn_tessary::py_bind
