/*
 * Converts a chunk's metadata between its text and tree forms. Whether metadata_json is empty
 * decides which form counts, and parsing or writing out happens only when the other form is asked
 * for.
 */
#include "vorn_core/schema.h"

#include "vorn_tessary/base/json.h"

namespace vorn_core {

Chunk Chunk::with_stored_metadata(std::string content, std::string id, std::string metadata_json,
                                  ChunkKeys keys) {
  Chunk c;
  c.content = std::move(content);
  c.id = std::move(id);
  // Marks the tree as unused; if metadata_json were empty, this null would be the chunk's
  // metadata.
  c.metadata = Json();
  c.metadata_json = std::move(metadata_json);
  c.keys = std::move(keys);
  return c;
}

Json Chunk::metadata_tree() const {
  return has_stored_metadata() ? vorn_tessary::loads(metadata_json) : metadata;
}

Json& Chunk::mutable_metadata() {
  if (has_stored_metadata()) {
    // Parsed before the text is cleared, so a failure in loads leaves the chunk as it was.
    metadata = vorn_tessary::loads(metadata_json);
    metadata_json.clear();
    keys = {};
  }
  return metadata;
}

ChunkKeys Chunk::indexed_keys() const {
  if (has_stored_metadata()) return keys;
  ChunkKeys out;
  if (!metadata.is_object()) return out;
  auto take = [&](const char* key, Json& into) {
    auto it = metadata.find(key);
    if (it != metadata.end()) into = *it;
  };
  take("file_id", out.file_id);
  take("chunk_id", out.chunk_id);
  take("order", out.order);
  return out;
}

// The result refers to the chunk's own text or to `scratch`, so both must outlive its use.
const std::string& Chunk::stored_metadata(std::string& scratch) const {
  if (has_stored_metadata()) return metadata_json;
  scratch = metadata.is_null() ? std::string("{}") : vorn_tessary::dump_compact(metadata);
  return scratch;
}

}  // namespace vorn_core
