// vorn_tessary._native.browser: our DevTools client of headless Chromium
// (vorn_tessary/browser/browser.h) for the page downloader and the
// benchmarks: browsers, contexts and pages, bound from their declarations.
// Every operation that talks to the browser runs without the GIL and ends
// with KeyboardInterrupt on Ctrl-C, releasing what it started.
#include "vorn_tessary/browser/browser.h"

#include <optional>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"

namespace vorn_tessary::py_bind {

namespace browser_family {
using namespace browser;

// The operations whose Python form the native ones take another way.
std::shared_ptr<BrowserContext> new_context(const std::shared_ptr<Browser>& self,
                                            std::optional<std::string> user_agent) {
  return std::make_shared<BrowserContext>(self, user_agent.value_or(""));
}
void goto_page(Page& self, const std::string& url, const std::string& wait_until, double timeout) {
  self.goto_url(url, parse_load_state(wait_until), static_cast<int>(timeout));
}
void wait_for_selector(Page& self, const std::string& selector, double timeout) {
  self.wait_for_selector(selector, static_cast<int>(timeout));
}

// None of the three classes is made by calling it (Browser.launch,
// new_context and new_page make them); new_context hands the context the
// browser's shared pointer, new_page keeps its context alive as long as the
// page, and pdf answers bytes.
constexpr bool by_hand(std::string_view, std::string_view operation) {
  return operation == "__init__" || operation == "new_context" || operation == "new_page" ||
         operation == "pdf";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  if constexpr (std::is_same_v<typename Cls::type, Browser>) {
    if (operation == "new_context") {
      def_plain(
          cls, component, operation,
          [](std::shared_ptr<Browser> self, std::optional<std::string> user_agent) {
            return run_native([&] { return new_context(self, std::move(user_agent)); });
          },
          py::arg("user_agent") = py::none());
    }
  } else if constexpr (std::is_same_v<typename Cls::type, BrowserContext>) {
    if (operation == "new_page") {
      def_plain(
          cls, component, operation,
          [](BrowserContext& self) { return run_native([&] { return std::make_shared<Page>(self); }); },
          py::keep_alive<0, 1>());
    }
  } else if constexpr (std::is_same_v<typename Cls::type, Page>) {
    if (operation == "pdf") {
      def_plain(
          cls, component, operation,
          [](Page& self, double timeout) {
            std::string pdf = run_native([&] { return self.pdf(static_cast<int>(timeout)); });
            return py::bytes(pdf);
          },
          py::arg("timeout") = 0);
    }
  }
}
#include "python/bind/declaration_family.inc"
template <>
struct native_member_of<Page, "goto"> {
  static constexpr auto member = &goto_page;
};
template <>
struct native_member_of<Page, "wait_for_selector"> {
  static constexpr auto member = &browser_family::wait_for_selector;
};
}  // namespace browser_family

void bind_browser(py::module_& m) {
  using browser::Browser;

  // The browser's failures, carrying its error names ("net::ERR_...").
  auto& error = py::register_exception<browser::BrowserError>(m, "BrowserError", PyExc_Exception);
  py::register_exception<browser::BrowserTimeoutError>(m, "BrowserTimeoutError", error.ptr());
  m.attr("kBrowserPackage") = browser::kBrowserPackage;

  browser_family::bind_family<"browser">(m);
  // A static constructor and read-only attributes, which the table has no
  // row for.
  bound_class<Browser>()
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
      .def_property_readonly("connected", &Browser::connected);
}

}  // namespace vorn_tessary::py_bind
