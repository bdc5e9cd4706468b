// vorn_inference's request records for Python: Attachment, an image sent
// with a prompt (stored Base64 content with its type sniffed, or a URL
// handed to the provider unchanged and never fetched here).
#include "python/bind/binding.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/http_client.h"

namespace vorn_tessary::py_bind {

void bind_inference(py::module_& m) {
  using vorn_inference::ImagePart;
  py::class_<ImagePart>(m, "Attachment",
                        "An image sent with a prompt: its bytes and media type, or a URL passed to the provider.")
      .def_static(
          "from_base64", [](const std::string& content) { return vorn_inference::Attachment::from_base64(content); },
          py::arg("content"),
          "From stored Base64 content (or a data: URL), its media type sniffed from the bytes; ValueError when "
          "it does not decode.")
      .def_static(
          "from_url", [](std::string url) { return vorn_inference::Attachment::from_url(std::move(url)); },
          py::arg("url"), "An image URL handed to the provider as it is.")
      .def_property_readonly("mime_type", [](const ImagePart& p) { return p.mime_type; })
      .def_property_readonly("data", [](const ImagePart& p) { return py::bytes(p.data); })
      .def_property_readonly("url", [](const ImagePart& p) -> py::object {
        return p.url.empty() ? py::object(py::none()) : py::object(py::str(p.url));
      })
      .def("__repr__", [](const ImagePart& p) {
        return p.url.empty() ? "Attachment(mime_type=" + py::repr(py::str(p.mime_type)).cast<std::string>() +
                                   ", " + std::to_string(p.data.size()) + " bytes)"
                             : "Attachment(url=" + py::repr(py::str(redact_url(p.url))).cast<std::string>() + ")";
      });
  publish(m.attr("Attachment"), "vorn_inference.schema.attachment");
}

}  // namespace vorn_tessary::py_bind
