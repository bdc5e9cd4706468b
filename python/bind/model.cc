// vorn_tessary.model: Element, ElementMetadata, the vocabularies and the
// component-type enumerations; the core SDK's records (vorn_core.schema's
// Chunk, Node and Edge, from their declarations) and
// vorn_core.utils.retry.RetryConfig. Each class has its file (model_*.cc,
// model_objects.h); the vocabularies are here.
#include "python/bind/binding.h"
#include "python/bind/model_objects.h"
#include "vorn_tessary/model/chunker_type.h"
#include "vorn_tessary/model/converter_type.h"
#include "vorn_tessary/model/downloader_type.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/loader_type.h"
#include "vorn_tessary/model/parser_type.h"

namespace vorn_tessary::py_bind {
namespace {

// Gives one (name, text) tuple per member, in the order members() yields them. The strings are
// copied, so the rows do not depend on the native table.
template <class E>
py::list enum_rows() {
  py::list rows;
  for (const auto& m : members<E>()) {
    rows.append(py::make_tuple(std::string(m.name), std::string(m.text)));
  }
  return rows;
}

}  // namespace

void bind_model(py::module_& m) {
  // Chunk must be registered before Element's chunk functions are defined, because pybind11 writes
  // the Python class name into their signatures only for types it already knows.
  model_objects::bind_schema_records(m);

  model_objects::bind_retry_config(m);

  model_objects::bind_metadata_type(m);

  model_objects::bind_element_type(m);

  // Vocabularies.
  py::dict structures;
  structures["PAGE"] = std::string(model::PAGE);
  structures["HEADER"] = std::string(model::HEADER);
  structures["TITLE"] = std::string(model::TITLE);
  // Collected in a list because a tuple cannot be appended to, then stored as a tuple so that
  // Python code cannot alter the heading labels in place.
  py::list heading;
  for (auto h : model::HEADING) heading.append(std::string(h));
  structures["HEADING"] = py::tuple(heading);
  structures["MAX_HEADING_LEVEL"] = model::MAX_HEADING_LEVEL;
  structures["PARAGRAPH"] = std::string(model::PARAGRAPH);
  structures["FOOTER"] = std::string(model::FOOTER);
  structures["FOOTNOTE"] = std::string(model::FOOTNOTE);
  structures["TABLE"] = std::string(model::TABLE);
  structures["IMAGE"] = std::string(model::IMAGE);
  structures["AUDIO"] = std::string(model::AUDIO);
  structures["VIDEO"] = std::string(model::VIDEO);
  structures["UNCATEGORIZED_TEXT"] = std::string(model::UNCATEGORIZED_TEXT);
  structures["STRUCTURE_METADATA_KEY"] = std::string(model::STRUCTURE_METADATA_KEY);
  m.attr("STRUCTURES") = structures;

  py::dict source_types;
  for (auto t : model::source_type::kAll) {
    std::string name(t);
    // The key is the value in upper case: a value "ab_1" gets the key "AB_1". name is a copy, so
    // the stored value keeps its case. The cast to unsigned char is needed because toupper is
    // undefined for negative char values.
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Values differing only in case would share a key, and the later one would win.
    source_types[py::str(name)] = std::string(t);
  }
  m.attr("SOURCE_TYPES") = source_types;

  // Each entry is a pair: the type's key string, then the rows of its members from enum_rows.
  py::dict enums;
  enums["ChunkerType"] =
      py::make_tuple(std::string(model::CHUNKER_TYPE_KEY), enum_rows<model::ChunkerType>());
  enums["ConverterType"] =
      py::make_tuple(std::string(model::CONVERTER_TYPE_KEY), enum_rows<model::ConverterType>());
  enums["DownloaderType"] =
      py::make_tuple(std::string(model::DOWNLOADER_TYPE_KEY), enum_rows<model::DownloaderType>());
  enums["LoaderType"] = py::make_tuple(std::string(model::LOADER_TYPE_KEY), enum_rows<model::LoaderType>());
  enums["ParserType"] = py::make_tuple(std::string(model::PARSER_TYPE_KEY), enum_rows<model::ParserType>());
  m.attr("ENUMS") = enums;
}

}  // namespace vorn_tessary::py_bind
