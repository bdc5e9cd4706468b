// vorn_inference for Python: Attachment, an image sent with a prompt
// (stored Base64 content with its type sniffed, or a URL handed to the
// provider unchanged and never fetched here); PromptBuilder and
// build_lm_invoker, the components a caption converter is made from.
#include <pybind11/stl.h>

#include "python/bind/binding.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/http_client.h"

namespace vorn_tessary::py_bind {

void bind_inference(py::module_& m) {
  using vorn_inference::ImagePart;
  // Bound by hand: a data record made by its two factories, no component contract.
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

  // Bound by hand: a record of two templates, no component contract.
  py::class_<vorn_inference::PromptBuilder, std::shared_ptr<vorn_inference::PromptBuilder>>(
      m, "PromptBuilder", "System and user templates filled with str.format semantics.")
      .def(py::init<std::string, std::string>(), py::arg("system_template"), py::arg("user_template"))
      .def_property_readonly("system_template", &vorn_inference::PromptBuilder::system_template)
      .def_property_readonly("user_template", &vorn_inference::PromptBuilder::user_template);
  publish(m.attr("PromptBuilder"), "vorn_inference.prompt_builder");
  // Bound by hand: made only by build_lm_invoker, and callers hand it on without calling it.
  py::class_<vorn_inference::BaseLMInvoker, std::shared_ptr<vorn_inference::BaseLMInvoker>>(
      m, "BaseLMInvoker", "A language model's chat client.")
      .def("__repr__", [](const vorn_inference::BaseLMInvoker& i) { return i.describe(); });
  publish(m.attr("BaseLMInvoker"), "vorn_inference.lm_invoker");
  m.def(
      "build_lm_invoker",
      [](py::kwargs kwargs) {
        // A ModelId is taken by its text form.
        if (kwargs.contains("model_id") && !py::isinstance<py::str>(kwargs["model_id"]) &&
            !py::object(kwargs["model_id"]).is_none()) {
          kwargs["model_id"] = py::str(kwargs["model_id"]);
        }
        return vorn_inference::build_lm_invoker(to_json(kwargs));
      },
      "The invoker of model_id (\"openai/<model>\") with credentials (a key or {\"api_key\", \"base_url\"}) "
      "and config (\"retry_config\", \"default_hyperparameters\", \"base_url\").");
  publish(m.attr("build_lm_invoker"), "vorn_inference.lm_invoker");
  // vorn_inference.request_processor wraps it in its coroutine.
  // Bound by hand: the native half of a Python class, whose coroutine is its only caller.
  py::class_<vorn_inference::LMRequestProcessor, std::shared_ptr<vorn_inference::LMRequestProcessor>>(
      m, "LMRequestProcessor", "A prompt builder and a language-model invoker.")
      .def(py::init<vorn_inference::PromptBuilder, std::shared_ptr<vorn_inference::BaseLMInvoker>>(),
           py::arg("prompt_builder"), py::arg("lm_invoker"))
      .def("process", [](const vorn_inference::LMRequestProcessor& self, py::dict values,
                         std::vector<ImagePart> attachments) {
        const Json native_values = to_json(values);
        vorn_inference::LMOutput out = run_native([&] { return self.process(native_values, std::move(attachments)); });
        return imported("vorn_inference.schema.lm_output")
            .attr("LMOutput")(py::arg("response") = out.response,
                              py::arg("structured_output") = from_json(out.structured_output),
                              py::arg("finish_reason") = out.finish_reason.empty()
                                                             ? py::object(py::none())
                                                             : py::object(py::str(out.finish_reason)));
      }, py::arg("values"), py::arg("attachments"),
           "One request (with retries): the answer as an LMOutput; raises the last attempt's ProviderError.");
}

}  // namespace vorn_tessary::py_bind
