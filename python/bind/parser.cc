// vorn_tessary.parser: PipelineParser and MediaFilterParser. The pipeline's
// `parsers` list is the Python list the caller sees and may edit; each parse
// runs what it holds then, a caller's Python parser through the adapter.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec.h"
#include "python/bind/parser_binding.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/media_filter_parser.h"
#include "vorn_tessary/parser/pipeline_parser.h"

namespace vorn_tessary::py_bind {
namespace {

using parser::MediaFilterParser;
using parser::PipelineParser;

// A filter list: texts only, else TypeError.
std::vector<std::string> texts_of(const Json& list, const char* name) {
  // The two checks raise different errors: TypeError for a value that is no list, AttributeError
  // for an item that is no text. The second is worded as Python words a call of lower() on such an
  // item, so ["a", 5] fails at the 5.
  if (!list.is_array()) {
    throw TypeError(std::string(name) + " must be a list, not " + py_type_name(list));
  }
  std::vector<std::string> out;
  for (const Json& v : list) {
    if (!v.is_string()) {
      throw AttributeError(std::string("'") + py_type_name(v) + "' object has no attribute 'lower'");
    }
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Creates the list on first use and stores it in the instance, so later calls, and the caller's
// own edits, work on the same list object and not on a copy.
py::list parsers_of(py::handle self) {
  py::object d = self.attr("__dict__");
  if (!d.contains("parsers")) d["parsers"] = py::list();
  return d["parsers"];
}

// The pipeline's `parsers` list lives in its instance's __dict__; its
// add_parser and parse work on that list, the media filter reads its
// lists leniently.
namespace parser_family {
using namespace parser;
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return operation == "parse" || operation == "add_parser" ||
         (component == "MediaFilterParser" && operation == "__init__");
}
// parsers_of keeps its list in the instance's __dict__, so a PipelineParser must have one.
constexpr bool dynamic_attributes(std::string_view component) { return component == "PipelineParser"; }

template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view operation) {
  // MediaFilterParser takes this branch for its parse and its constructor; in the other branches
  // add_parser and parse are bound for the pipeline.
  if constexpr (std::is_same_v<typename Cls::type, MediaFilterParser>) {
    if (operation == "parse") {
      def_parse(cls, component);
      return;
    }
    def_init(cls, component, py::init([](py::handle mime_types, py::handle extensions) {
               Json mimes = to_json(mime_types), exts = to_json(extensions);
               return normalize_errors("MediaFilterParser", [&] {
                 // Two false values are an empty configuration.
                 if (!model::py_truthy(mimes) && !model::py_truthy(exts)) {
                   // This skips the list check, so (None, None) and ([], None) are accepted. With
                   // one true value both are checked: (["image/png"], None) raises TypeError for
                   // filtered_extensions.
                   return std::make_shared<MediaFilterParser>(std::vector<std::string>{},
                                                              std::vector<std::string>{});
                 }
                 return std::make_shared<MediaFilterParser>(texts_of(mimes, "filtered_mime_types"),
                                                            texts_of(exts, "filtered_extensions"));
               });
             }),
             py::arg("filtered_mime_types"), py::arg("filtered_extensions"));
  } else if (operation == "add_parser") {
    // The parser is appended as it is; it is turned into a native one by as_parser only when a
    // parse runs.
    def_plain(
        cls, component, "add_parser",
        [](py::object self, py::object parser) { parsers_of(self).append(parser); }, py::arg("parser"));
  } else {
    // Made once at binding and shared by all calls through the lambda.
    auto parse_params = std::make_shared<DeclaredParams>(component, "parse");
    def_documented(
        cls, component, "parse",
        [parse_params](py::object self, py::args args, py::kwargs kwargs) -> py::object {
          py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
          // Takes the declared argument out of the call; what remains in `rest` is passed on as
          // the options of the parsers.
          py::object elements = parse_params->bind(args, rest)[0];
          const auto options = py::reinterpret_borrow<py::kwargs>(rest);
          py::list listed = parsers_of(self);
          // With no parsers the caller's own object comes back, neither copied nor converted.
          if (listed.empty()) return elements;
          // A host subclass names itself in the pipeline's errors.
          const std::string component = py::str(py::type::of(self).attr("__name__"));
          parser::Parsers parsers;
          // The chain is fixed here, so a parser added to the list while this parse runs takes
          // part from the next parse on.
          for (py::handle p : listed) parsers.push_back(as_parser(p));
          // The key set is worked out from the whole chain and given to both faster routes. They
          // are tried from the narrowest to the most general, and an empty answer means that the
          // route did not take this input, so the next one starts from the same `elements`.
          const KeySet use = PipelineParser::key_set(parsers);
          // A chain that changes structures only may run on partial records.
          auto partial = parse_as_partial(
              use, elements, options,
              [&](model::PartialList& records, const Json& opts, const parser::OptionFunctions& functions) {
                return PipelineParser::run_partial(parsers, records, opts, functions, component);
              });
          if (partial) return std::move(*partial);
          // Plain element dicts cross as records; anything else the exact way.
          auto parsed =
              parse_as_records(use, elements, options,
                               [&](std::vector<model::Element>& records, const Json& opts,
                                   const parser::OptionFunctions& functions) {
                                 PipelineParser::run_records(parsers, records, opts, functions, component);
                               });
          if (parsed) return std::move(*parsed);
          // The last route takes any input that to_json can convert: the elements become a JSON
          // tree, the chain runs on it without the GIL, and the result is turned back into new
          // Python objects.
          Json in = to_json(elements);
          auto [opts, functions] = split_parse_options(options);
          return from_json(run_native(
              [&] { return PipelineParser::run(parsers, std::move(in), opts, functions, component); }));
        });
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace parser_family

}  // namespace

void bind_parser(py::module_& m) {
  parser_family::bind_family<"parser">(m);
  // Reading goes through parsers_of, so a pipeline that has no list yet gets an empty one that is
  // kept. Assigning stores the value without a check; it is used at the next parse.
  bound_class<PipelineParser>().def_property(
      "parsers", [](py::object self) { return parsers_of(self); },
      [](py::object self, py::object value) { self.attr("__dict__")["parsers"] = value; });
  bound_class<MediaFilterParser>()
      .def_property_readonly("filtered_mime_types", &MediaFilterParser::filtered_mime_types)
      .def_property_readonly("filtered_extensions", &MediaFilterParser::filtered_extensions);
  def_constant(m, "MAX_MEDIA_CONTENT_LOG_LENGTH", py::cast(parser::MAX_MEDIA_CONTENT_LOG_LENGTH));
  // The native patterns are handed out as Python pattern objects, made once when the module is
  // bound.
  def_constant(m, "_NEWLINE_PATTERN", python_pattern(parser::newline_pattern()));
  def_constant(m, "_SPACE_PATTERN", python_pattern(parser::space_pattern()));
}

}  // namespace vorn_tessary::py_bind
