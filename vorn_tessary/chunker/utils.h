// Helpers every chunker shares: the base metadata of a chunk and the text
// splitter with validated settings.
//   ElementMetadata base = create_base_chunk_metadata(*element.metadata);
//   auto splitter = build_text_splitter({"\n"}, 4000, 0, "TableChunker");
// Pure functions; thread-safe.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/chunker/text_splitter.h"
#include "vorn_tessary/model/element_metadata.h"

namespace vorn_tessary::chunker {

// The host's pointer back to the raw file, carried from input to chunks.
inline constexpr std::string_view ORIGINAL_FILE_METADATA = "original_file_metadata";

// A new record holding only source, source_type and loaded_datetime, plus a
// deep copy of original_file_metadata when it holds anything but null.
model::ElementMetadata create_base_chunk_metadata(const model::ElementMetadata& metadata);

// Writes the relation keys of the chunk at `index` (from 0) of `count`:
// file_id, chunk_id ("<base_id>-<index + 1>"), previous_chunk and
// next_chunk (null at the ends), parent_chunk and children_chunk (null) and
// order (index + 1 as a floating-point number).
void set_chunk_relation_metadata(model::ElementMetadata& metadata, const std::string& file_id,
                                 const std::string& base_id, size_t index, size_t count);

// A new recursive character splitter. Settings it rejects (chunk size below
// 1, negative overlap, overlap above the size) are logged as a warning on
// "vorn_tessary.chunker.utils" and raised as InvalidConfigError for
// `component`: "The chunk settings are not valid: <reason>. Please check
// the chunk settings."
std::shared_ptr<RecursiveCharacterTextSplitter> build_text_splitter(std::vector<std::string> separators,
                                                                    int64_t chunk_size, int64_t chunk_overlap,
                                                                    std::string_view component);

}  // namespace vorn_tessary::chunker
