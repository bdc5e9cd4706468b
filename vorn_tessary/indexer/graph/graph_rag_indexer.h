// BaseGraphRAGIndexer: the indexers that write chunks into a knowledge-graph
// retrieval engine's store (Graphiti, LightRAG and LlamaIndex style) and
// delete them per file or per chunk. The engine extracts entities and
// relations itself, so resolve_entities is the one operation added here.
// Implemented operations answer their result dictionaries, an ordinary
// failure as "success" false with the error's text; the contract's other
// operations raise NotImplementedError ("get_chunk() is not yet implemented
// for LightRAGGraphRAGIndexer."). An indexer holds its store for its life
// and never closes it; it keeps no other state, so threads may share one as
// far as the store allows.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::indexer::graph {

class BaseGraphRAGIndexer : public BaseIndexer, public Component {
 public:
  // Entity resolution; the engines do it while inserting.
  virtual void resolve_entities() = 0;

  // The contract's operations an indexer does not override raise
  // NotImplementedError before reading their arguments.
  Json index_file_chunks(const Json&, const std::string&, const Json&) override;
  Json get_file_chunks(const std::string&, int64_t, int64_t, const Json&) override;
  Json delete_file_chunks(const std::string&, const Json&) override;
  Json index_chunks(const Json&, const Json&) override;
  Json index_chunk(const Json&, const Json&) override;
  Json get_chunk(const std::string&, const std::string&, const Json&) override;
  Json update_chunk(const Json&, const Json&) override;
  Json update_chunk_metadata(const std::string&, const std::string&, const Json&, const Json&) override;
  Json delete_chunk(const std::string&, const std::string&, const Json&) override;

  // {"success", "error_message", "total"} and {"success", "error_message"}.
  static Json indexing_result(bool success, std::string error_message, int64_t total);
  static Json deletion_result(bool success, std::string error_message);

 protected:
  // Raises NotImplementedError "<operation>() is not yet implemented for <class>.".
  [[noreturn]] void not_implemented(std::string_view operation) const;
  // Runs `work`; an ordinary failure answers `failure` with "success" false
  // and "error_message" the error's text; interrupts pass.
  static Json answered(const std::function<Json()>& work, Json failure);
  // The element dictionaries as records; a list that is null answers none.
  static std::vector<model::Element> elements_of(const Json& elements);
  // Whether a list argument counts as empty (an empty list or null).
  static bool is_empty_list(const Json& elements);
};

}  // namespace vorn_tessary::indexer::graph
