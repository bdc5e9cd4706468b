/*
 * Swaps the tables of an earlier loader for those of the object model. load() runs
 * DOCXObjectModelLoader on the same file, keeps its multi-column tables as candidates, and gives
 * each earlier table the first unused candidate whose cell texts match. Matching compares counts
 * of cell texts, so the place of a cell in the grid plays no part. Earlier elements keep their
 * number and order; candidates left over are dropped.
 */
#include "vorn_tessary/loader/docx/docx_object_model_table_loader.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/loader/docx/docx_object_model_loader.h"
#include "vorn_tessary/loader/loader_utils.h"

namespace vorn_tessary::loader::docx {

namespace {

using model::Element;

// Candidates: TABLE elements whose first raw_table row has two cells or more.
std::vector<Element> candidates_of(model::ElementList&& elements) {
  // Only the first row decides: [["a"], ["b"]] is no candidate. The checks run from null to array
  // to not empty, so that (*raw)[0] is read only when it exists.
  std::vector<Element> out;
  for (Element& e : elements) {
    if (e.structure != model::TABLE) continue;
    const Json* raw = e.metadata->find("raw_table");
    if (raw != nullptr && raw->is_array() && !raw->empty() && (*raw)[0].is_array() && (*raw)[0].size() > 1) {
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace

DOCXObjectModelTableLoader::DOCXObjectModelTableLoader()
    : logger_(vorn_core::LoggerManager().get_logger("DOCXObjectModelTableLoader")) {}

Json DOCXObjectModelTableLoader::stable_attributes() const { return Json::object(); }

// [[" a ", ""], ["a", "b"]] gives a: 2, b: 1. A raw_table that is not an array gives an empty
// count, while a bad row or cell inside an array raises TypeError.
std::map<std::string, size_t> DOCXObjectModelTableLoader::table_content_count(const Json& raw_table) {
  std::map<std::string, size_t> out;
  if (!raw_table.is_array()) return out;
  for (const Json& row : raw_table) {
    if (!row.is_array()) throw TypeError("a raw_table row must be a list of cell strings");
    for (const Json& cell : row) {
      if (!cell.is_string()) throw TypeError("a raw_table cell must be a string");
      std::string_view text = strip(cell.get_ref<const std::string&>());
      if (!text.empty()) ++out[std::string(text)];
    }
  }
  return out;
}

// Equal sizes and each text found mean the same set of texts. The counts are compared one way
// only: a: 1, b: 1 matches a candidate with a: 2, b: 1, but not the other way round.
bool DOCXObjectModelTableLoader::is_table_match(const std::map<std::string, size_t>& table,
                                                const std::map<std::string, size_t>& merged_table) {
  if (table.size() != merged_table.size()) return false;
  for (const auto& [text, n] : table) {
    auto it = merged_table.find(text);
    if (it == merged_table.end() || n > it->second) return false;
  }
  return true;
}

model::ElementList DOCXObjectModelTableLoader::load(const std::string& source,
                                                    const LoadedElements& loaded_elements,
                                                    const Json& options) {
  return guarded([&] {
    const std::string component = component_name();
    const DOCXObjectModelTableLoaderOptions opts =
        Options(options, component).read<DOCXObjectModelTableLoaderOptions>();
    // Settled here and handed to the inner loader as its "original_source", so the candidates
    // already carry the right source when their metadata is taken over.
    const std::string recorded = recorded_source(opts.original_source, source);
    std::vector<Element> candidates =
        candidates_of(DOCXObjectModelLoader().load(source, nullptr, Json{{"original_source", recorded}}));
    model::ElementList out;
    if (loaded_elements.empty()) {
      for (Element& c : candidates) out.push_back(std::move(c));
      return out;
    }
    model::ElementList loaded;
    for (Element& e : loaded_elements.element_records()) loaded.push_back(std::move(e));
    for (Element& e : loaded) {
      if (e.structure != model::TABLE) continue;
      const Json* raw = e.metadata->find("raw_table");
      // A table without "raw_table" counts as empty, and so cannot match a candidate that holds
      // text.
      const auto count = table_content_count(raw ? *raw : Json::array());
      for (size_t i = 0; i < candidates.size(); ++i) {
        // Not null: candidates_of() let through only elements with a "raw_table".
        const Json* craw = candidates[i].metadata->find("raw_table");
        if (!is_table_match(count, table_content_count(*craw))) continue;
        e.text = candidates[i].text;
        // Sets a new record instead of writing into the old one, which other elements may share.
        e.metadata = std::make_shared<model::ElementMetadata>(*candidates[i].metadata);
        // A candidate serves one table, so two equal tables take two candidates in document order.
        // The break must follow, as the erase shifts the indexes.
        candidates.erase(candidates.begin() + static_cast<long>(i));
        break;
      }
    }
    return loaded;
  });
}

}  // namespace vorn_tessary::loader::docx
