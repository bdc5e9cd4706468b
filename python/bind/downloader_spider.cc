// vorn_tessary.downloader.html.scraper: the crawl runner and the page
// spider over our crawl engine. Bound by hand: the runner takes a spider
// class and keyword options that hold Python objects (the class, the
// callback), and a caller's Python subclass of a spider has its hooks
// (parse, custom_settings) called from the engine with the GIL held. The
// crawl itself runs with the GIL released; its pages reach Python once, as
// one list, when it ends.
#include <memory>
#include <optional>

#include "python/bind/binding.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/crawl/engine.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_sitemap_link_spider.h"
#include "vorn_tessary/downloader/html/scraper/scraper/spiders/crawl_spider.h"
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

// The Python object of a page's content: bytes (text for a text marker),
// or the error itself.
py::object content_object(const PageContent& content) {
  if (!content.error) {
    return content.is_text ? py::object(py::str(content.bytes)) : py::object(py::bytes(content.bytes));
  }
  try {
    std::rethrow_exception(content.error);
  } catch (py::error_already_set& e) {
    return e.value();
  } catch (...) {
    translate_current_exception();
  }
  py::error_already_set fetched;
  return fetched.value();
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

// A Python subclass of a page spider: its own parse and custom_settings
// replace the native ones; the engine calls them with the GIL held.
class PyScrapeSpider : public ScrapeSpider {
 public:
  using ScrapeSpider::ScrapeSpider;

  std::string name() const override {
    py::gil_scoped_acquire gil;
    py::object self = py::cast(static_cast<const ScrapeSpider*>(this));
    py::object value = py::getattr(self, "name", py::none());
    return value.is_none() ? ScrapeSpider::name() : py::str(value).cast<std::string>();
  }
  Json custom_settings() const override {
    py::gil_scoped_acquire gil;
    // The class's table: the instance attribute of that name is the run's
    // "custom_settings" option, which from_crawler applies over it.
    py::object self = py::cast(static_cast<const ScrapeSpider*>(this));
    py::object table = py::getattr(py::type::of(self), "custom_settings", py::none());
    return table.is_none() ? Json::object() : to_json(table);
  }
  crawl::Requests start_requests() override {
    py::gil_scoped_acquire gil;
    py::function own = py::get_override(static_cast<const ScrapeSpider*>(this), "start_requests");
    if (!own) return ScrapeSpider::start_requests();
    crawl::Requests out;
    for (py::handle r : own()) out.push_back(r.cast<crawl::Request>());
    return out;
  }
  void parse(const crawl::Response& response, crawl::Requests& follow) override {
    if (!overrides_parse_) {
      py::gil_scoped_acquire gil;
      overrides_parse_ = static_cast<bool>(py::get_override(static_cast<const ScrapeSpider*>(this), "parse"));
    }
    if (!*overrides_parse_) {
      ScrapeSpider::parse(response, follow);
      return;
    }
    py::gil_scoped_acquire gil;
    py::function parse = py::get_override(static_cast<const ScrapeSpider*>(this), "parse");
    py::object produced = parse(std::make_shared<crawl::Response>(response));
    if (produced.is_none()) return;
    for (py::handle r : produced) follow.push_back(r.cast<crawl::Request>());
  }

 private:
  std::optional<bool> overrides_parse_;
};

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
  crawl::Requests start_requests() override {
    if (python_defines("start_requests")) return PyScrapeSpider::start_requests();
    return downloader::ZyteScrapeSpider::requests_for(*this);
  }
  void parse(const crawl::Response& response, crawl::Requests& follow) override {
    if (!own_parse_) own_parse_ = python_defines("parse");
    if (*own_parse_) {
      PyScrapeSpider::parse(response, follow);
      return;
    }
    downloader::ZyteScrapeSpider::report(*this, response);
  }

 private:
  bool python_defines(const char* hook) const {
    py::gil_scoped_acquire gil;
    return static_cast<bool>(py::get_override(static_cast<const ScrapeSpider*>(this), hook));
  }
  std::optional<bool> own_parse_;
};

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
      py::object made = cls->get()(**py::reinterpret_borrow<py::dict>(options->get()));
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
    if (type_.needs_zyte_key && (!kwargs_.contains("zyte_api_key") || kwargs_["zyte_api_key"].is_none())) {
      // Before any traffic: the key check comes ahead of the probe.
      py::object error =
          imported("vorn_tessary.downloader.html.exception").attr("ZyteApiKeyNotProvidedException")();
      PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
      throw py::error_already_set();
    }
    kwargs_["callback"] = self.attr("_crawler_results");
    WebScraperExecutor native(std::vector<std::string>{}, json_options(kwargs_), type_);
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

  // The store's rule for one report: a truthy item (non-empty bytes or
  // text, any error) is kept under its URL; a later one replaces it in
  // place.
  void crawler_results(const std::string& url, py::object item) {
    if (!PyExceptionInstance_Check(item.ptr()) && !truthy(item)) return;
    items_[py::str(url)] = item;
  }

  py::dict kwargs_;
  py::object spider_;
  py::dict items_;
  SpiderType type_;
};

// A native spider made from Python keyword options; Python-only values (the
// callback) are set by the Python class's constructor.
template <class Spider>
std::shared_ptr<Spider> made_from(const py::kwargs& kwargs) {
  return std::make_shared<Spider>(json_options(py::dict(kwargs)));
}

// The link-following spiders: made from keyword options, their class
// settings readable through "_class_settings" for the Python classes' tables.
void bind_link_spiders(py::module_& m) {
  using downloader::CrawlBaseSpider;
  using downloader::CrawlSitemapLinkSpider;
  using downloader::CrawlSitemapSpider;
  py::class_<CrawlBaseSpider, PageSpider, std::shared_ptr<CrawlBaseSpider>>(
      m, "CrawlBaseSpider", py::dynamic_attr(),
      "Follows links outward from its start URLs and reports every page below them.")
      .def(py::init([](py::args, py::kwargs kwargs) { return made_from<CrawlBaseSpider>(kwargs); }))
      .def_static("_class_settings", [] { return from_json(CrawlBaseSpider().custom_settings()); });
  // One native class for both sitemap spiders: the Python classes name the
  // native kind ("sitemap" or "link") as "_native_kind", so the link
  // spider's Python class can derive from the sitemap spider's.
  py::class_<CrawlSitemapSpider, PageSpider, std::shared_ptr<CrawlSitemapSpider>>(
      m, "CrawlSitemapSpider", py::dynamic_attr(),
      "Walks robots.txt sitemap lines, sitemap indexes and URL sets and reports every listed page.")
      .def(py::init([](py::args, py::kwargs kwargs) -> std::shared_ptr<CrawlSitemapSpider> {
        py::dict options(kwargs);
        const bool link = options.contains("_native_kind") &&
                          py::str(options["_native_kind"]).cast<std::string>() == "link";
        if (options.contains("_native_kind")) PyDict_DelItemString(options.ptr(), "_native_kind");
        if (link) return std::make_shared<CrawlSitemapLinkSpider>(json_options(options));
        return std::make_shared<CrawlSitemapSpider>(json_options(options));
      }))
      .def_readwrite("sitemap_urls", &CrawlSitemapSpider::sitemap_urls)
      .def_readwrite("is_follow_page", &CrawlSitemapSpider::is_follow_page)
      .def_readwrite("sitemap_alternate_links", &CrawlSitemapSpider::sitemap_alternate_links)
      .def_static("_class_settings", [](const std::string& kind) {
        return from_json(kind == "link" ? CrawlSitemapLinkSpider().custom_settings()
                                        : CrawlSitemapSpider().custom_settings());
      });
}

}  // namespace

void bind_downloader_spider(py::module_& m) {
  py::class_<crawl::Request>(m, "Request", "A request for the crawl to fetch.")
      .def(py::init([](std::string url, std::string method, py::object meta, int priority, bool dont_filter) {
             crawl::Request r;
             r.url = std::move(url);
             r.method = std::move(method);
             if (!meta.is_none()) r.meta = to_json(meta);
             r.priority = priority;
             r.dont_filter = dont_filter;
             return r;
           }),
           py::arg("url"), py::arg("method") = "GET", py::arg("meta") = py::none(), py::arg("priority") = 0,
           py::arg("dont_filter") = false)
      .def_readwrite("url", &crawl::Request::url)
      .def_readwrite("method", &crawl::Request::method)
      .def_readwrite("priority", &crawl::Request::priority)
      .def_readwrite("dont_filter", &crawl::Request::dont_filter)
      .def_property_readonly("meta", [](const crawl::Request& r) { return from_json(r.meta); })
      .def_property_readonly("body", [](const crawl::Request& r) { return py::bytes(r.body); });

  py::class_<crawl::Response, std::shared_ptr<crawl::Response>>(m, "Response",
                                                               "A downloaded response, as a spider's parse receives it.")
      .def_readonly("url", &crawl::Response::url)
      .def_readonly("status", &crawl::Response::status)
      .def_readonly("request", &crawl::Response::request)
      .def_property_readonly("body", [](const crawl::Response& r) { return py::bytes(r.body); })
      .def_property_readonly("headers", [](const crawl::Response& r) { return headers_dict(r.headers); })
      .def_property_readonly("meta", [](const crawl::Response& r) { return from_json(r.meta()); })
      .def("follow", [](const crawl::Response& r, const std::string& url) { return r.follow(url); },
           py::arg("url"), "A GET request for `url` resolved against this response's URL.");

  // What every page spider shows Python: its URL lists and its page callback.
  py::class_<PageSpider, std::shared_ptr<PageSpider>>(m, "_PageSpider", py::dynamic_attr())
      .def_readwrite("start_urls", &PageSpider::start_urls)
      .def_readwrite("allowed_domains", &PageSpider::allowed_domains)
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
      .def("parse", [](ScrapeSpider& s, std::shared_ptr<crawl::Response> response, py::kwargs) {
             crawl::Requests follow;
             if (dynamic_cast<PyZyteScrapeSpider*>(&s)) {
               downloader::ZyteScrapeSpider::report(s, *response);
             } else {
               s.ScrapeSpider::parse(*response, follow);
             }
           }, py::arg("response"))
      .def_static("_class_settings", [](const std::string& kind) {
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
      .def_static("_is_connected_to_internet", [] {
             return run_native([] { return WebScraperExecutor::_is_connected_to_internet(); });
           });
  m.def("set_connectivity_probe_url", &WebScraperExecutor::set_connectivity_probe_url, py::arg("url"),
        "Where the runner's connectivity probe goes before each crawl.");
  m.def("connectivity_probe_url", &WebScraperExecutor::connectivity_probe_url);
}

}  // namespace vorn_tessary::py_bind
