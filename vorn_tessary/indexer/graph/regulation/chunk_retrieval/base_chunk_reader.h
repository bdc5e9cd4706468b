// BaseChunkReader: reads back the payload stored on a chunk's Chunk node,
// one chunk by raw id or one page of a file's chunks in "order".
//   Json page = get_chunk_reader(capability)->get_file_chunks("f1", "prod", 0, 20);
// (get_chunk_reader: chunk_reader_factory.h)
// A missing chunk is none, never an error; a payload that is not JSON raises
// IndexPayloadCorruptError from get_chunk and is listed under
// "pagination"."errors" by get_file_chunks.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/indexer/graph/regulation/graph_strategy.h"

namespace vorn_tessary::indexer::graph::regulation {

class BaseChunkReader {
 public:
  virtual ~BaseChunkReader() = default;
  // The decoded payload, or null.
  virtual Json get_chunk(const std::string& chunk_id, const std::string& index_name) = 0;
  // {"chunks": [...], "pagination": {"page", "size", "total_chunks",
  // "total_pages", "has_next", "has_previous"[, "errors"]}}.
  virtual Json get_file_chunks(const std::string& file_id, const std::string& index_name, int64_t page,
                               int64_t size) = 0;
};

// The reader of the embedded SQLite graph store.
class EmbeddedChunkReader : public BaseChunkReader,
                            public GraphStrategy<vorn_datastore::SqliteGraphCapability> {
 public:
  using GraphStrategy::GraphStrategy;
  Json get_chunk(const std::string& chunk_id, const std::string& index_name) override;
  Json get_file_chunks(const std::string& file_id, const std::string& index_name, int64_t page,
                       int64_t size) override;
};

// The page answer over stored payload rows: undecodable rows are left out
// of "chunks" and listed as IndexPayloadCorruptError records in "errors".
Json build_page_result(const std::string& file_id, int64_t page, int64_t size, int64_t total,
                       const std::vector<vorn_datastore::ChunkPayloadRow>& rows);

}  // namespace vorn_tessary::indexer::graph::regulation
