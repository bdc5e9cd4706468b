// vorn_tessary.downloader.html: the URL helpers that name page records and
// the transport of RequestsDownloader.
#include <optional>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"
#include "vorn_tessary/downloader/html/markdown.h"
#include "vorn_tessary/downloader/html/requests_downloader.h"
#include "vorn_tessary/downloader/html/utils/web_utils.h"

namespace vorn_tessary::py_bind {

namespace {

namespace html_dl = downloader::html;

// Runs `fn` without the GIL; a failed request raises the class of
// vorn_tessary.utils.http_errors of its name.
template <class Fn>
auto sent(Fn&& fn) {
  try {
    return run_native(std::forward<Fn>(fn));
  } catch (const downloader::TransferError& e) {
    py::object error = imported("vorn_tessary.utils.http_errors").attr(e.name().c_str())(py::str(e.what()));
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
  }
}

py::dict headers_of(const html_dl::PageResponse& r) {
  py::dict headers;
  for (const auto& [name, value] : r.headers) headers[py::str(name)] = py::str(value);
  return headers;
}

// requests' raise_for_status: HTTPError carrying the answer.
[[noreturn]] void raise_error_status(const std::string& url, const html_dl::PageResponse& r) {
  const py::object& errors = imported("vorn_tessary.utils.http_errors");
  const char* kind = r.status < 500 ? "Client" : "Server";
  py::object error = errors.attr("HTTPError")(
      py::str(std::to_string(r.status) + " " + kind + " Error for url: " + redact_url(url)),
      py::arg("response") = errors.attr("Response")(r.status, headers_of(r)));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

}  // namespace

namespace downloader_html_family {
using namespace downloader::html;
// The session's answers are tuples holding bytes, and its failures the
// http_errors classes (a failed status carrying the answer).
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return component == "PageSession" && operation != "__init__";
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  // The GET runs without the GIL and Ctrl-C ends it (retry pauses included)
  // with KeyboardInterrupt.
  if (operation == "get") {
    def_plain(
        cls, name, operation,
        [](PageSession& self, const std::string& url, std::optional<double> timeout, const std::string& proxy,
           const RetryRules& rules, size_t max_bytes) {
          PageResponse r = sent([&] {
            return self.get({.url = url, .timeout = timeout, .proxy = proxy, .max_bytes = max_bytes}, rules);
          });
          return py::make_tuple(r.status, headers_of(r), py::bytes(r.body));
        },
        py::arg("url"), py::arg("timeout"), py::arg("proxy"), py::arg("retries"),
        py::arg("max_bytes") = kDefaultMaxPageBytes);
    return;
  }
  def_plain(
      cls, name, operation,
      [](PageSession& self, const std::string& url, std::optional<double> timeout, const std::string& proxy,
         const RetryRules& rules, const std::string& folder, size_t max_bytes) {
        if (folder.find('\0') != std::string::npos) throw ValueError("embedded null byte");
        // The whole download without the GIL: the GET, then the record
        // built and written straight from the body.
        std::optional<PageResponse> failed;
        std::string path = sent([&] {
          PageResponse r =
              self.get({.url = url, .timeout = timeout, .proxy = proxy, .max_bytes = max_bytes}, rules);
          if (r.status >= 400 && r.status < 600) {
            failed = std::move(r);
            return std::string();
          }
          return write_page_record(url, r.body, folder, local_datetime_now());
        });
        if (failed) raise_error_status(url, *failed);
        return path;
      },
      py::arg("url"), py::arg("timeout"), py::arg("proxy"), py::arg("retries"), py::arg("output"),
      py::arg("max_bytes") = kDefaultMaxPageBytes);
}
#include "python/bind/declaration_family.inc"
}  // namespace downloader_html_family

void bind_downloader_html(py::module_& m) {
  // Module functions, which no class declaration holds.
  m.def(
      "is_valid_url", [](const std::string& url) { return html_dl::is_valid_url(url); }, py::arg("url"),
      "True when the URL has both a scheme and a network location, as urlsplit finds them.");
  m.def(
      "clean_url", [](const std::string& url) { return html_dl::clean_url(url); }, py::arg("url"),
      "The URL with each of < > : \" / \\ | ? * replaced by \"_\" and runs of \"_\" folded into one.");
  m.def(
      "generate_filename_from_url",
      [](const std::string& url, long max_filename_len) {
        return html_dl::generate_filename_from_url(url, max_filename_len);
      },
      py::arg("url"), py::arg("max_filename_len") = html_dl::kDefaultMaxFilenameLen,
      "A new file stem: the cleaned URL cut to max_filename_len - 9 characters (at least 1), \"_\" and "
      "8 random hex digits.");
  for (const char* name : {"is_valid_url", "clean_url", "generate_filename_from_url"}) {
    m.attr(name).attr("__module__") = "vorn_tessary.downloader.html.utils.web_utils";
  }

  m.def(
      "html_to_markdown",
      [](const std::string& html) { return run_native([&] { return html_dl::html_to_markdown(html); }); },
      py::arg("html"), "The page as Markdown with ATX headings, for page records that ask for it.");
  m.def(
      "write_page_record",
      [](const std::string& url, const py::bytes& body, const std::string& folder) {
        if (folder.find('\0') != std::string::npos) throw ValueError("embedded null byte");
        const std::string_view bytes = body;
        return run_native(
            [&] { return html_dl::write_page_record(url, bytes, folder, html_dl::local_datetime_now()); });
      },
      py::arg("url"), py::arg("body"), py::arg("output"),
      "Writes the page record of `body` fetched from `url` into `output` (made when missing), without the "
      "GIL; "
      "answers its path.");

  // urllib3's Retry as RetryRules (the fields a GET reads), a declared data
  // class, and the session that sends the GETs.
  downloader_html_family::bind_family<"downloader_html">(m);
}

}  // namespace vorn_tessary::py_bind
