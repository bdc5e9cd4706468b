// The crawl's objects as a spider's hooks see them: Request, Response,
// Failure, Settings and Crawler. Their classes, docstrings and the
// operations a row can say come from their declarations (bound with the
// spiders' family in downloader_spider.cc); this file binds the rest.
#include "python/bind/declaration.h"
#include "python/bind/downloader_spider_python.h"

namespace vorn_tessary::py_bind {

namespace crawl_objects_binding {

using namespace crawl_python;

// A class the family bound, for the members bound here.
template <class T>
py::class_<T, std::shared_ptr<T>> held_class() {
  return py::reinterpret_borrow<py::class_<T, std::shared_ptr<T>>>(py::type::of<T>());
}

std::string header_text(py::handle v) {
  return py::isinstance<py::bytes>(v) ? v.cast<std::string>() : py::str(v).cast<std::string>();
}

}  // namespace crawl_objects_binding

void bind_crawl_objects(py::module_& m) {
  using namespace crawl_objects_binding;
  // By hand: Request's constructor takes Python callables (the callback and
  // errback, which run with the GIL taken around the call only) and
  // headers and a body as bytes or text; its meta keeps the Python objects
  // among its entries (the errback, the browser page) beside the data.
  auto request = held_class<crawl::Request>();
  def_init(request, "Request",
           py::init([](std::string url, py::object callback, std::string method, py::object headers,
                       py::object body, py::object meta, int priority, bool dont_filter, py::object errback) {
             crawl::Request r;
             r.url = std::move(url);
             r.method = std::move(method);
             if (!headers.is_none()) {
               for (auto [name, value] : py::dict(headers))
                 r.headers.emplace_back(header_text(name), header_text(value));
             }
             if (!body.is_none()) {
               r.body = py::isinstance<py::str>(body) ? body.cast<std::string>()
                                                      : py::bytes(body).cast<std::string>();
             }
             if (!meta.is_none()) r.meta = to_json(meta);
             r.priority = priority;
             r.dont_filter = dont_filter;
             if (!callback.is_none()) r.callback = python_callback(callback);
             if (!errback.is_none()) r.errback = python_errback(errback);
             return r;
           }),
           py::arg("url"), py::arg("callback") = py::none(), py::arg("method") = "GET",
           py::arg("headers") = py::none(), py::arg("body") = py::none(), py::arg("meta") = py::none(),
           py::arg("priority") = 0, py::arg("dont_filter") = false, py::arg("errback") = py::none());
  request.def_readwrite("url", &crawl::Request::url)
      .def_readwrite("method", &crawl::Request::method)
      .def_readwrite("priority", &crawl::Request::priority)
      .def_readwrite("dont_filter", &crawl::Request::dont_filter)
      .def_property(
          "meta",
          [](py::object self) {
            py::dict meta = from_json(self.cast<const crawl::Request&>().meta);
            if (py::hasattr(self, "_errback")) meta["errback"] = self.attr("_errback");
            if (py::hasattr(self, "_playwright_page"))
              meta["playwright_page"] = self.attr("_playwright_page");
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
            if (data.contains("playwright_page"))
              self.attr("_playwright_page") = data.attr("pop")("playwright_page");
            r.meta = to_json(data);
          },
          "A copy of the request's meta; set it whole to change it.")
      .def_property_readonly("body", [](const crawl::Request& r) { return py::bytes(r.body); });

  // By hand: Response's body and headers are bytes views, its meta shows
  // the browser page, and follow takes a Python callable.
  auto response = held_class<crawl::Response>();
  response.def_readonly("url", &crawl::Response::url)
      .def_readonly("status", &crawl::Response::status)
      .def_readonly("request", &crawl::Response::request)
      .def_property_readonly("body", [](const crawl::Response& r) { return py::bytes(r.body); })
      .def_property_readonly("headers", [](const crawl::Response& r) { return headers_dict(r.headers); })
      .def_property_readonly("meta",
                             [](const crawl::Response& r) { return meta_with_page(r.meta(), r.page); });
  def_plain(
      response, "Response", "follow",
      [](const crawl::Response& r, const std::string& url, py::object callback) {
        return r.follow(url, callback.is_none() ? crawl::Callback() : python_callback(callback));
      },
      py::arg("url"), py::arg("callback") = py::none());

  // By hand: made only by the crawl, for an errback; its request shows the
  // browser page the failed request kept, and its value is a Python error.
  py::class_<crawl::Failure>(m, "Failure", "A request that ended without a response for its callback.")
      .def_property_readonly("request",
                             [](py::object self) -> py::object {
                               const crawl::Failure& f = self.cast<const crawl::Failure&>();
                               if (!f.page)
                                 return py::cast(f.request, py::return_value_policy::reference_internal,
                                                 self);
                               // A copy that shows the page in its meta.
                               py::object request = py::cast(f.request);
                               request.attr("_playwright_page") = py::cast(python_page(f.page));
                               return request;
                             })
      .def_readonly("status", &crawl::Failure::status)
      .def_property_readonly("value", &failure_value, "The error: the one raised, else RequestFailedError.")
      .def("getErrorMessage", [](const crawl::Failure& f) { return f.message; });

  // By hand: get and set take and answer any Python value (the fallback as
  // given), and set takes a priority by name or number.
  auto settings = held_class<CrawlSettings>();
  def_plain(
      settings, "Settings", "get",
      [](const CrawlSettings& s, const std::string& name, py::object fallback) {
        return s.values.has(name) ? from_json(s.values.get(name)) : fallback;
      },
      py::arg("name"), py::arg("default") = py::none());
  def_plain(
      settings, "Settings", "set",
      [](CrawlSettings& s, const std::string& name, py::object value, py::object priority) {
        const int level = py::isinstance<py::str>(priority)
                              ? crawl::settings_priority(priority.cast<std::string>())
                              : priority.cast<int>();
        s.set(name, to_json(value), level);
      },
      py::arg("name"), py::arg("value"), py::arg("priority") = "project");
  settings
      .def("__getitem__",
           [](const CrawlSettings& s, const std::string& name) { return from_json(s.values.get(name)); })
      .def("__contains__",
           [](const CrawlSettings& s, const std::string& name) { return s.values.has(name); });

  // By hand: the crawler holds the spider's Python class.
  held_class<PyCrawler>()
      .def_readonly("settings", &PyCrawler::settings)
      .def_readonly("spidercls", &PyCrawler::spidercls);
}

}  // namespace vorn_tessary::py_bind
