// BaseIndexer: the contract of every indexer, nine chunk operations over a
// store. Writes answer {"success", "error_message", ...}; get_file_chunks
// answers {"chunks", "pagination"}; get_chunk answers the chunk or null.
#pragma once
#include <cstdint>
#include <string>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::indexer {

class BaseIndexer {
 public:
  virtual ~BaseIndexer();
  // The writes over chunk records: the contract every stage hands its
  // records through, answering as the element maps' forms below do. The
  // defaults convert through those, for an indexer that works on maps.
  virtual Json index_file_chunks(model::ElementList elements, const std::string& file_id,
                                 const Json& options);
  virtual Json index_chunks(model::ElementList elements, const Json& options);
  virtual Json index_chunk(model::Element element, const Json& options);
  virtual Json update_chunk(model::Element element, const Json& options);
  // Replaces every chunk of `file_id` with `elements`: {"success",
  // "error_message", "total"}.
  virtual Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) = 0;
  // One page (0-based) in ascending "order": {"chunks", "pagination"}.
  virtual Json get_file_chunks(const std::string& file_id, int64_t page, int64_t size,
                               const Json& options) = 0;
  virtual Json delete_file_chunks(const std::string& file_id, const Json& options) = 0;
  virtual Json index_chunks(const Json& elements, const Json& options) = 0;
  virtual Json index_chunk(const Json& element, const Json& options) = 0;
  // The chunk, or null when the store does not hold it.
  virtual Json get_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) = 0;
  virtual Json update_chunk(const Json& element, const Json& options) = 0;
  virtual Json update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                     const Json& metadata, const Json& options) = 0;
  virtual Json delete_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) = 0;
};

}  // namespace vorn_tessary::indexer
