// vorn_tessary.parser.image: the PNG repair, MIME normalisation and plain
// and small filter parsers, with the normalisation's constants. The
// normalisation's constructor is bound by hand: its supported types come
// as any iterable of texts (a set, as a Python caller writes them).
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/parser/image/image_mime_normalization_parser.h"
#include "vorn_tessary/parser/image/image_plain_small_filter_parser.h"
#include "vorn_tessary/parser/image/image_png_repair_parser.h"

namespace vorn_tessary::py_bind {
namespace {

using parser::image::ImageMIMENormalizationParser;
using parser::image::ImagePlainSmallFilterParser;

// Builds a new Python set on each call, so a caller that changes the set leaves the native one as
// it was.
py::set texts_set(const std::set<std::string>& texts) {
  py::set out;
  for (const std::string& t : texts) out.add(py::str(t));
  return out;
}

namespace parser_image_family {
using namespace parser;
using namespace parser::image;
// Has to agree with bind_by_hand, which treats anything other than the normalisation constructor
// as a parse. Accepting another component's "__init__" here would bind a parse in its place.
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "parse" || (component == "ImageMIMENormalizationParser" && operation == "__init__");
}
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  // The test is made at compile time because this template is instantiated for different classes,
  // and the factory below returns a pointer that fits only this one.
  if constexpr (std::is_same_v<typename Cls::type, ImageMIMENormalizationParser>) {
    if (operation == "__init__") {
      def_init(cls, component, py::init([](py::object target, py::object supported) {
                 std::string target_text = py::str(target);
                 std::optional<std::vector<std::string>> types;
                 // None leaves the list absent, while an empty iterable gives a present list with
                 // no entries, so the constructor can tell "not given" from "none supported".
                 if (!supported.is_none()) {
                   types.emplace();
                   for (py::handle t : supported) types->push_back(py::str(t));
                 }
                 // Only the construction runs inside normalize_errors. An error from str() or from
                 // iterating the argument is raised before it and reaches the caller as Python
                 // raised it.
                 return normalize_errors("ImageMIMENormalizationParser", [&] {
                   return std::make_shared<ImageMIMENormalizationParser>(target_text, types);
                 });
               }),
               py::arg("target_mime_type") = "image/png", py::arg("supported_mime_types") = py::none());
      // Without this return the constructor request would fall through and bind parse as well.
      return;
    }
  }
  def_parse(cls, component);
}
#include "python/bind/declaration_family.inc"
}  // namespace parser_image_family

}  // namespace

// The family is bound first because bound_class takes neither module nor name: it needs a class
// that is already registered before properties can be added to it.
void bind_parser_image(py::module_& m) {
  parser_image_family::bind_family<"parser_image">(m);
  bound_class<ImageMIMENormalizationParser>()
      .def_property_readonly("target_mime_type", &ImageMIMENormalizationParser::target_mime_type)
      .def_property_readonly("target_format", &ImageMIMENormalizationParser::target_format)
      .def_property_readonly("supported_mime_types", [](const ImageMIMENormalizationParser& p) {
        // Each read of the property gives a fresh set, so adding to it in Python does not change
        // what the parser supports.
        return texts_set(p.supported_mime_types());
      });
  // The thresholds can be read but not assigned from Python.
  bound_class<ImagePlainSmallFilterParser>()
      .def_property_readonly("min_width", &ImagePlainSmallFilterParser::min_width)
      .def_property_readonly("min_height", &ImagePlainSmallFilterParser::min_height)
      .def_property_readonly("contrast_threshold", &ImagePlainSmallFilterParser::contrast_threshold);
  namespace img = parser::image;
  // The constants are copied into Python objects once, when the module is bound. Rebinding or
  // changing one in Python has no effect on the native parsers.
  m.attr("SUPPORTED_TARGET_MIME_TYPES") = texts_set(img::SUPPORTED_TARGET_MIME_TYPES);
  m.attr("EMF_FILE_SUFFIX") = std::string(img::EMF_FILE_SUFFIX);
  m.attr("WMF_FILE_SUFFIX") = std::string(img::WMF_FILE_SUFFIX);
  py::dict suffixes;
  for (const auto& [mime, suffix] : img::METAFILE_MIME_SUFFIXES)
    suffixes[py::str(mime)] = std::string(suffix);
  m.attr("METAFILE_MIME_SUFFIXES") = suffixes;
  m.attr("OCTET_STREAM_MIME_TYPE") = std::string(img::OCTET_STREAM_MIME_TYPE);
  m.attr("INKSCAPE_METAFILE_MIME_TYPES") = texts_set(img::INKSCAPE_METAFILE_MIME_TYPES);
}

}  // namespace vorn_tessary::py_bind
