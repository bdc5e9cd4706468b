// vorn_tessary._native.browser: our DevTools client of headless Chromium
// (vorn_tessary/browser/browser.h) for the page downloader and the
// benchmarks: browsers, contexts and pages. Every operation that talks to
// the browser runs without the GIL and ends with KeyboardInterrupt on
// Ctrl-C, releasing what it started.
#include <optional>

#include "python/bind/binding.h"
#include "vorn_tessary/browser/browser.h"

namespace vorn_tessary::py_bind {

void bind_browser(py::module_& m) {
  using browser::Browser;
  using browser::BrowserContext;
  using browser::Page;

  // The browser's failures, carrying its error names ("net::ERR_...").
  auto& error = py::register_exception<browser::BrowserError>(m, "BrowserError", PyExc_Exception);
  py::register_exception<browser::BrowserTimeoutError>(m, "BrowserTimeoutError", error.ptr());
  m.attr("kBrowserPackage") = browser::kBrowserPackage;

  py::class_<Browser, std::shared_ptr<Browser>>(
      m, "Browser", "One headless Chromium process with its own temporary profile.")
      .def_static(
          "launch",
          [](std::optional<std::string> executable, std::optional<std::size_t> max_frame_bytes,
             std::optional<double> command_timeout, std::optional<std::size_t> max_response_bytes,
             std::optional<int> max_requests_per_page, std::optional<int> max_js_heap_mb) {
            browser::LaunchOptions options;
            if (executable) options.executable = *executable;
            if (max_frame_bytes) options.max_frame_bytes = *max_frame_bytes;
            if (command_timeout) options.command_timeout = *command_timeout;
            if (max_response_bytes) options.max_response_bytes = *max_response_bytes;
            if (max_requests_per_page) options.max_requests_per_page = *max_requests_per_page;
            if (max_js_heap_mb) options.max_js_heap_mb = *max_js_heap_mb;
            return run_native([&] { return Browser::launch(options); });
          },
          py::arg("executable") = py::none(), py::arg("max_frame_bytes") = py::none(),
          py::arg("command_timeout") = py::none(), py::arg("max_response_bytes") = py::none(),
          py::arg("max_requests_per_page") = py::none(), py::arg("max_js_heap_mb") = py::none(),
          "Starts a browser. MissingDependencyError names the Debian package when none is installed.")
      .def_property_readonly("pid", &Browser::pid, "The browser process's id, -1 once closed.")
      .def_property_readonly("connected", &Browser::connected)
      .def(
          "new_context",
          [](std::shared_ptr<Browser> self, std::optional<std::string> user_agent) {
            return run_native([&] {
              return std::make_unique<BrowserContext>(self, user_agent.value_or(""));
            });
          },
          py::arg("user_agent") = py::none(), "A new isolated context; None or \"\" keeps the browser's user agent.")
      .def("close", [](Browser& self) { run_native([&] { self.close(); }); },
           "Closes the browser, reaps its process and removes its profile.");

  py::class_<BrowserContext>(m, "BrowserContext", "An isolated browser context.")
      .def(
          "new_page",
          [](BrowserContext& self) { return run_native([&] { return std::make_shared<Page>(self); }); },
          py::keep_alive<0, 1>(), "A new page of this context.")
      .def("close", [](BrowserContext& self) { run_native([&] { self.close(); }); },
           "Closes the context and its pages.");

  // Held by shared pointer: a crawl hands its callbacks the page it
  // rendered a response in, and closes it after them; a closed page's
  // operations raise BrowserError.
  py::class_<Page, std::shared_ptr<Page>>(m, "Page", "One page (tab) of a context.")
      .def(
          "goto",
          [](Page& self, const std::string& url, const std::string& wait_until, double timeout) {
            run_native([&] {
              self.goto_url(url, browser::parse_load_state(wait_until), static_cast<int>(timeout));
            });
          },
          py::arg("url"), py::arg("wait_until") = "load", py::arg("timeout") = 30000,
          "Navigates and returns once the load state is reached (timeout in ms, 0: none).")
      .def(
          "wait_for_selector",
          [](Page& self, const std::string& selector, double timeout) {
            run_native([&] { self.wait_for_selector(selector, static_cast<int>(timeout)); });
          },
          py::arg("selector"), py::arg("timeout") = 30000,
          "Returns once an element matching the CSS selector is visible.")
      .def("content", [](Page& self) { return run_native([&] { return self.content(); }); },
           "The serialised document.")
      .def(
          "pdf",
          [](Page& self, double timeout) {
            std::string pdf = run_native([&] { return self.pdf(static_cast<int>(timeout)); });
            return py::bytes(pdf);
          },
          py::arg("timeout") = 0, "The page printed to PDF: Letter paper, no margins.")
      .def("close", [](Page& self) { run_native([&] { self.close(); }); }, "Closes the page.");
}

}  // namespace vorn_tessary::py_bind
