// vorn_tessary.krv_router: the converter, downloader, loader, parser and PDF
// text-layer routers, with the private tests their `route` is made of.
#include "python/bind/krv_router.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/krv_router/converter_router.h"
#include "vorn_tessary/krv_router/downloader_router.h"
#include "vorn_tessary/krv_router/loader_router.h"
#include "vorn_tessary/krv_router/parser_router.h"
#include "vorn_tessary/krv_router/pdf_text_layer_loader_router.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::py_bind {

// Prepares the argument of a `route` call. For both kinds a path object becomes a str; __fspath__
// is looked up on the type, as Python does for special methods, so an attribute set on an instance
// does not count. For kElements a value that is not a str must also convert to Json or be
// iterable, otherwise it turns into None.
py::object router_source(py::handle source, RouterSource kind) {
  // A path object (pathlib.Path, os.DirEntry, ...) is the path it names, as
  // Python's file functions take one.
  if (!PyUnicode_Check(source.ptr()) &&
      PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(source.ptr())), "__fspath__"))
    return py::str(source.cast<PathText>().value);
  // Text sources end here whatever their type, and so does a str given where elements are
  // expected.
  if (kind != RouterSource::kElements || PyUnicode_Check(source.ptr()))
    return py::reinterpret_borrow<py::object>(source);
  try {
    // Only a trial: the converted value is thrown away and the caller's own object is passed on. A
    // TypeError leads to the steps below; other exceptions leave the function.
    to_json(source);
    return py::reinterpret_borrow<py::object>(source);
  } catch (const TypeError&) {
  }
  // Elements are walked as a sequence: another iterable as its items, and
  // anything that cannot be walked fails the walk as None does.
  if (!PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(source.ptr())), "__iter__"))
    return py::none();
  // A one-shot iterable such as a generator becomes a list that can be walked repeatedly. A list
  // that failed the trial because of one of its items comes back as the same object.
  return py::list(py::reinterpret_borrow<py::object>(source));
}

// Brings a Python answer back to the native enumeration through its str() form, so a plain string
// works as well as an object whose text is the type's value. None has no special case: it is
// looked up as the text "None".
model::LoaderType loader_type_of(const py::object& answer) {
  const std::string text = py::str(answer).cast<std::string>();
  if (auto type = from_text<model::LoaderType>(text)) return *type;
  throw ValueError(py::repr(answer).cast<std::string>() + " is not a LoaderType");
}

namespace {

// Calls the Python enumeration with a value, which returns the existing member. The native
// to_string texts must therefore equal the Python values, or the call raises ValueError.
py::object member_of(const char* enumeration, std::string_view value) {
  return imported("vorn_tessary.model").attr(enumeration)(py::str(value.data(), value.size()));
}

namespace krv_router_family {
using namespace krv_router;
// The trailing dots matter: "vorn_tessary.krv_router.loader_router" is owned, while
// "vorn_tessary.krv_router" itself and the modules below id_regulation are not.
constexpr bool owns(std::string_view module) {
  return module.starts_with("vorn_tessary.krv_router.") &&
         !module.starts_with("vorn_tessary.krv_router.id_regulation.");
}
// The component is ignored, so `route` is bound by hand for each router, and bind_by_hand needs no
// test of the operation.
constexpr bool by_hand(std::string_view, std::string_view operation) { return operation == "route"; }
template <class Cls>
void bind_by_hand(Cls& cls, const char* name, std::string_view) {
  using T = typename Cls::type;
  // Only the parser router can be given elements in place of text, so only its sources go through
  // the Json trial in router_source.
  constexpr RouterSource kind =
      std::is_same_v<T, ParserRouter> ? RouterSource::kElements : RouterSource::kText;
  bind_route<T>(cls, name, kind);
}
#include "python/bind/declaration_family.inc"
}  // namespace krv_router_family

}  // namespace

void bind_krv_router(py::module_& m) {
  using namespace krv_router;
  // Has to run before the bound_class calls below, which add to the classes it registers.
  krv_router_family::bind_family(m);

  bound_class<ConverterRouter>().def_static(
      "_get_extension", [](const PathText& source) { return ConverterRouter::get_extension(source.value); },
      py::arg("source"), "The lower-cased extension with its dot, or \"\".");

  bound_class<ParserRouter>().def_property_readonly(
      "source_type_to_parser_type",
      [](const ParserRouter& r) {
        // A new dict is built at each access, so changing the returned one leaves the router's
        // table as it was.
        py::dict table;
        for (const auto& [source_type, parser] : r.source_type_to_parser_type())
          table[py::str(source_type)] = member_of("ParserType", to_string(parser));
        return table;
      },
      "The source types with a parser of their own, to that parser.");

  // The loader router's tests; `route` asks a subclass's own (route_of).
  auto json_test = [](bool (LoaderRouter::*test)(const Json&) const) {
    // `test` is captured by value because it is a parameter of the outer lambda and is gone by the
    // time Python calls the inner one. The result takes any Python value that converts to Json,
    // and the same factory serves the tests below that take a Json.
    return [test](const LoaderRouter& r, const Json& data) { return (r.*test)(data); };
  };
  bound_class<LoaderRouter>()
      .def(
          "_is_youtube_url",
          [](const LoaderRouter& r, const std::string& source) { return r.is_youtube_url(source); },
          py::arg("source"), "Whether the source starts with a YouTube link.")
      .def(
          "_determine_loader_type",
          [](const LoaderRouter& r, const std::string& source) {
            // Only the native probe runs inside run_native; member_of imports a module and calls a
            // Python class, so it waits until the native result is back.
            const auto type = run_native([&] { return r.determine_loader_type(source); });
            return member_of("LoaderType", to_string(type));
          },
          py::arg("source"), "The loader type of an existing file: by extension, else by content.")
      .def(
          "_determine_json_loader_type",
          [](const LoaderRouter& r, const std::string& source) {
            // The same split as above: native work first, the Python member afterwards.
            const auto type = run_native([&] { return r.determine_json_loader_type(source); });
            return member_of("LoaderType", to_string(type));
          },
          py::arg("source"), "The payload a JSON file holds; TXT_LOADER for none.")
      .def("_is_kelvo_crawl_scrape_json", json_test(&LoaderRouter::is_kelvo_crawl_scrape_json),
           py::arg("data"))
      .def("_is_kelvo_crawl_json", json_test(&LoaderRouter::is_kelvo_crawl_json), py::arg("data"))
      .def("_is_kelvo_search_json", json_test(&LoaderRouter::is_kelvo_search_json), py::arg("data"))
      .def("_is_google_docs_json", json_test(&LoaderRouter::is_google_docs_json), py::arg("data"))
      .def("_is_json_elements", json_test(&LoaderRouter::is_json_elements), py::arg("elements"))
      .def_property_readonly("txt_loader", &LoaderRouter::txt_loader, "The TXTLoader of the text probe.")
      .def_property_readonly("image_loader", &LoaderRouter::image_loader,
                             "The ImageLoader of the image probe.");

  bound_class<PDFTextLayerLoaderRouter>()
      .def_property_readonly("_min_text_page_ratio", &PDFTextLayerLoaderRouter::min_text_page_ratio)
      .def(
          "_get_text_page_ratio",
          [](const PDFTextLayerLoaderRouter& r, const std::string& source) {
            // The source is a native string by now, so the probe needs no Python object.
            return run_native([&] { return r.get_text_page_ratio(source); });
          },
          py::arg("source"), "The share of pages with text, or None for a PDF without pages.");
  def_constant(m, "DEFAULT_MIN_TEXT_PAGE_RATIO", py::cast(DEFAULT_MIN_TEXT_PAGE_RATIO));

  bound_class<DownloaderRouter>()
      .def(
          "_is_youtube_url",
          [](const DownloaderRouter& r, const std::string& source) { return r.is_youtube_url(source); },
          py::arg("source"), "Whether the source starts with a YouTube link.")
      .def(
          "_is_google_drive_url",
          [](const DownloaderRouter& r, const std::string& source) { return r.is_google_drive_url(source); },
          py::arg("source"), "Whether the source is a Google Drive or Docs editors link.")
      .def(
          "_is_direct_file_url",
          [](const DownloaderRouter& r, const std::string& source, std::optional<std::string> ca_certs_path) {
            // None arrives as an empty optional, and the native probe is left to choose what that
            // means.
            return run_native([&] { return r.is_direct_file_url(source, ca_certs_path); });
          },
          py::arg("source"), py::arg("ca_certs_path") = py::none(),
          "The HEAD probe: whether the URL serves a file; False after a warning when it cannot tell.");
  // The cast gives Python an int whatever arithmetic type the native constant has; a fraction
  // would be cut off.
  m.attr("HEAD_REQUEST_TIMEOUT") = static_cast<int>(HEAD_REQUEST_TIMEOUT);

  // The Python constants are made from the native patterns and not written out again, so a change
  // to a pattern reaches both languages.
  def_constant(m, "_YOUTUBE_PATTERN", python_pattern(krv_router::youtube_link_pattern()));
  py::list drive;
  for (const re::Pattern& p : krv_router::google_drive_patterns()) drive.append(python_pattern(p));
  def_constant(m, "_GOOGLE_DRIVE_PATTERNS", drive);
  def_constant(m, "_CONTENT_DISPOSITION_FILENAME_PATTERN",
               python_pattern(krv_router::content_disposition_filename_pattern()));
  // Type values as texts; the Python modules map them to their enumerations.
  py::dict bypass;
  // The keys are string views, which need not end in a null byte, so the str is built from pointer
  // and length.
  for (const auto& [input_type, type] : krv_router::INPUT_TYPE_BYPASS)
    bypass[py::str(input_type.data(), input_type.size())] = std::string(to_string(type));
  m.attr("INPUT_TYPE_BYPASS") = bypass;
  py::dict converters;
  for (const auto& [extension, type] : krv_router::EXTENSION_TO_CONVERTER_TYPE)
    converters[py::str(extension.data(), extension.size())] = std::string(to_string(type));
  m.attr("EXTENSION_TO_CONVERTER_TYPE") = converters;
}

}  // namespace vorn_tessary::py_bind
