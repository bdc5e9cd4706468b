/*
 * Converts element records to maps and forwards them to the map overload of the same name, which
 * the derived indexer must supply. An indexer that works on maps therefore inherits the record
 * forms, and one that works on records overrides them.
 */
#include "vorn_tessary/indexer/base_indexer.h"

#include <nlohmann/json.hpp>

namespace vorn_tessary::indexer {

BaseIndexer::~BaseIndexer() = default;

Json BaseIndexer::index_file_chunks(model::ElementList elements, const std::string& file_id,
                                    const Json& options) {
  return index_file_chunks(model::Element::to_list_dict(elements), file_id, options);
}

Json BaseIndexer::index_chunks(model::ElementList elements, const Json& options) {
  return index_chunks(model::Element::to_list_dict(elements), options);
}

Json BaseIndexer::index_chunk(model::Element element, const Json& options) {
  return index_chunk(element.to_dict(), options);
}

Json BaseIndexer::update_chunk(model::Element element, const Json& options) {
  return update_chunk(element.to_dict(), options);
}

}  // namespace vorn_tessary::indexer
