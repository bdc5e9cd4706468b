// vorn_inference for Python, from the declarations: Attachment, an image
// sent with a prompt (stored Base64 content with its type sniffed, or a URL
// handed to the provider unchanged and never fetched here); PromptBuilder
// and build_lm_invoker, the components a caption converter is made from;
// the native half of LMRequestProcessor.
#include <pybind11/stl.h>

#include "python/bind/declaration.h"
#include "vorn_inference/lm_invoker.h"
#include "vorn_tessary/base/http_client.h"

namespace vorn_tessary::py_bind {
namespace {

namespace inference_family {
using vorn_inference::BaseLMInvoker;
using vorn_inference::LMRequestProcessor;
using vorn_inference::PromptBuilder;
struct Attachment;  // the declared name of vorn_inference::ImagePart
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return (component == "Attachment" && operation == "__init__") ||
         (component == "LMRequestProcessor" && (operation == "__init__" || operation == "process"));
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view operation) {
  if constexpr (std::is_same_v<typename Cls::type, LMRequestProcessor>) {
    if (operation == "__init__") {
      // Its invoker is the native one build_lm_invoker made.
      def_init(cls, name, py::init<PromptBuilder, std::shared_ptr<BaseLMInvoker>>(),
               py::arg("prompt_builder"), py::arg("lm_invoker"));
      return;
    }
    // Its answer is vorn_inference.schema.lm_output's Python LMOutput.
    def_plain(
        cls, name, operation,
        [](const LMRequestProcessor& self, py::dict values,
           std::vector<vorn_inference::ImagePart> attachments) {
          const Json native_values = to_json(values);
          vorn_inference::LMOutput out =
              run_native([&] { return self.process(native_values, std::move(attachments)); });
          return imported("vorn_inference.schema.lm_output")
              .attr("LMOutput")(py::arg("response") = out.response,
                                py::arg("structured_output") = from_json(out.structured_output),
                                py::arg("finish_reason") = out.finish_reason.empty()
                                                               ? py::object(py::none())
                                                               : py::object(py::str(out.finish_reason)));
        },
        py::arg("values"), py::arg("attachments"));
  }
  // An Attachment is made by its two factories only.
}
#include "python/bind/declaration_family.inc"
template <class D>
struct native_of<Attachment, D> {
  using type = vorn_inference::ImagePart;
};
// The bytes as bytes; no URL is None.
template <>
struct field_access<vorn_inference::ImagePart, "data"> {
  static py::bytes get(const vorn_inference::ImagePart& p) { return py::bytes(p.data); }
};
template <>
struct field_access<vorn_inference::ImagePart, "url"> {
  static std::optional<std::string> get(const vorn_inference::ImagePart& p) {
    return p.url.empty() ? std::nullopt : std::optional<std::string>(p.url);
  }
};
}  // namespace inference_family

}  // namespace

void bind_inference(py::module_& m) {
  using vorn_inference::ImagePart;
  inference_family::bind_family<"inference">(m);
  // Static factories and a repr of the size and the redacted URL, not of
  // the fields: no row says them.
  bound_class<ImagePart>()
      .def_static(
          "from_base64",
          [](const std::string& content) { return vorn_inference::Attachment::from_base64(content); },
          py::arg("content"),
          "From stored Base64 content (or a data: URL), its media type sniffed from the bytes; ValueError "
          "when "
          "it does not decode.")
      .def_static(
          "from_url", [](std::string url) { return vorn_inference::Attachment::from_url(std::move(url)); },
          py::arg("url"), "An image URL handed to the provider as it is.")
      .def("__repr__", [](const ImagePart& p) {
        return p.url.empty()
                   ? "Attachment(mime_type=" + py::repr(py::str(p.mime_type)).cast<std::string>() + ", " +
                         std::to_string(p.data.size()) + " bytes)"
                   : "Attachment(url=" + py::repr(py::str(redact_url(p.url))).cast<std::string>() + ")";
      });
  // Properties, which no row says; the invoker's repr names model and
  // endpoint, never its credentials.
  bound_class<vorn_inference::PromptBuilder>()
      .def_property_readonly("system_template", &vorn_inference::PromptBuilder::system_template)
      .def_property_readonly("user_template", &vorn_inference::PromptBuilder::user_template);
  bound_class<vorn_inference::BaseLMInvoker>().def(
      "__repr__", [](const vorn_inference::BaseLMInvoker& i) { return i.describe(); });
  // A module function taking the invoker's settings as keywords.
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
}

}  // namespace vorn_tessary::py_bind
