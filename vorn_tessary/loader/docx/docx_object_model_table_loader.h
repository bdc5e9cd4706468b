// DOCXObjectModelTableLoader: runs after another DOCX loader on the same
// file and puts the object model's multi-column tables in the place of that
// loader's TABLE elements, matched by their cell texts; given no earlier
// elements, answers those tables alone.
//   auto els = DOCXObjectModelTableLoader().load("r.docx", text_tree_elements, Json::object());
// A loader holds only its logger: threads may share it.
#pragma once
#include <map>
#include <string>

#include "vorn_core/logging.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"

namespace vorn_tessary::loader::docx {

class DOCXObjectModelTableLoader : public BaseLoader, public StableAttributes {
 public:
  DOCXObjectModelTableLoader();

  // The earlier elements in their order, each "table" element that matches
  // an unused candidate (an object-model table of two or more columns)
  // taking that candidate's text and metadata; with no earlier elements,
  // the candidates. Two tables match when they hold the same distinct
  // stripped non-empty cell texts and none more often in the earlier table
  // than in the candidate. Option "original_source" as the object-model
  // loader takes it. Raises what DOCXObjectModelLoader raises;
  // UnexpectedError for an earlier element that is not an element.
  model::ElementList load(const std::string& source, const LoadedElements& loaded_elements,
                          const Json& options) override;

  // Stripped non-empty cell text -> how many cells hold it.
  static std::map<std::string, size_t> table_content_count(const Json& raw_table);
  // Whether the loaded table's count matches the candidate's.
  static bool is_table_match(const std::map<std::string, size_t>& table,
                             const std::map<std::string, size_t>& merged_table);

  std::string class_name() const override { return "DOCXObjectModelTableLoader"; }
  Json stable_attributes() const override;
  const vorn_core::Logger& logger() const { return logger_; }

 private:
  vorn_core::Logger logger_;
};

}  // namespace vorn_tessary::loader::docx
