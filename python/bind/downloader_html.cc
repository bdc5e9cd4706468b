// vorn_tessary.downloader.html: the URL helpers that name page records and
// the transport of RequestsDownloader.
#include <optional>

#include "python/bind/binding.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"
#include "vorn_tessary/downloader/html/requests_downloader.h"
#include "vorn_tessary/downloader/html/utils/web_utils.h"

namespace vorn_tessary::py_bind {

void bind_downloader_html(py::module_& m) {
  namespace html = downloader::html;
  m.def("is_valid_url", [](const std::string& url) { return html::is_valid_url(url); }, py::arg("url"),
        "True when the URL has both a scheme and a network location, as urlsplit finds them.");
  m.def("clean_url", [](const std::string& url) { return html::clean_url(url); }, py::arg("url"),
        "The URL with each of < > : \" / \\ | ? * replaced by \"_\" and runs of \"_\" folded into one.");
  m.def("generate_filename_from_url", [](const std::string& url, long max_filename_len) {
          return html::generate_filename_from_url(url, max_filename_len);
        }, py::arg("url"), py::arg("max_filename_len") = html::kDefaultMaxFilenameLen,
        "A new file stem: the cleaned URL cut to max_filename_len - 9 characters (at least 1), \"_\" and "
        "8 random hex digits.");
  for (const char* name : {"is_valid_url", "clean_url", "generate_filename_from_url"}) {
    m.attr(name).attr("__module__") = "vorn_tessary.downloader.html.utils.web_utils";
  }

  // The GET runs without the GIL and Ctrl-C ends it (retry pauses included)
  // with KeyboardInterrupt.
  py::class_<html::PageSession>(m, "PageSession", "Connections kept between the GETs of one session.")
      .def(py::init<>())
      .def("get", [](html::PageSession& self, const std::string& url, std::optional<double> timeout,
                     const std::string& proxy, int total, std::vector<long> status_forcelist,
                     std::vector<std::string> allowed_methods, double backoff_factor) {
        html::PageResponse r;
        try {
          r = run_native([&] {
            return self.get({.url = url, .timeout = timeout, .proxy = proxy},
                            {.total = total, .status_forcelist = std::move(status_forcelist),
                             .allowed_methods = std::move(allowed_methods), .backoff_factor = backoff_factor});
          });
        } catch (const downloader::TransferError& e) {
          // Raised as the class of vorn_tessary.utils.http_errors of its name.
          py::object error = imported("vorn_tessary.utils.http_errors").attr(e.name().c_str())(py::str(e.what()));
          PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
          throw py::error_already_set();
        }
        py::dict headers;
        for (const auto& [name, value] : r.headers) headers[py::str(name)] = py::str(value);
        return py::make_tuple(r.status, headers, py::bytes(r.body));
      }, py::arg("url"), py::arg("timeout"), py::arg("proxy"), py::arg("total"), py::arg("status_forcelist"),
         py::arg("allowed_methods"), py::arg("backoff_factor"),
         "Sends a GET, retrying as urllib3's Retry of these settings does; answers (status, headers, body). "
         "Failures raise the vorn_tessary.utils.http_errors classes.");
}

}  // namespace vorn_tessary::py_bind
