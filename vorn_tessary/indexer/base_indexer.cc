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

}  // namespace vorn_tessary::indexer
