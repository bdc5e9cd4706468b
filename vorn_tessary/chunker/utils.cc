/*
 * Builds the metadata that chunks carry and the text splitter that chunkers use. A chunk starts
 * from a reduced copy of its source's metadata, and the relation keys then link it to its
 * neighbours through ids computed from its position alone, without looking at the other chunks.
 * The splitter factory turns the splitter's own ValueError into the library's configuration error.
 */
#include "vorn_tessary/chunker/utils.h"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::chunker {

model::ElementMetadata create_base_chunk_metadata(const model::ElementMetadata& metadata) {
  Json base = Json::object();
  for (const char* key : {"source", "source_type", "loaded_datetime"}) base[key] = metadata.get(key);
  model::ElementMetadata out = model::ElementMetadata::from_json(base);
  // An absent key and a stored null are both skipped, while an empty object is carried over.
  const Json* original = metadata.find(ORIGINAL_FILE_METADATA);
  if (original && !original->is_null()) out.set(std::string(ORIGINAL_FILE_METADATA), *original);
  return out;
}

void set_chunk_relation_metadata(model::ElementMetadata& metadata, const std::string& file_id,
                                 const std::string& base_id, size_t index, size_t count) {
  using model::MetadataKey;
  static const MetadataKey kFileId("file_id"), kChunkId("chunk_id"), kPrevious("previous_chunk"),
      kNext("next_chunk"), kParent("parent_chunk"), kChildren("children_chunk"), kOrder("order");
  // Takes a position counted from 1. The 24 characters hold any 64-bit value, which has at most 20
  // digits, so the conversion result needs no check.
  auto id = [&](size_t position) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, position).ptr;
    std::string out;
    out.reserve(base_id.size() + 1 + static_cast<size_t>(end - digits));
    out += base_id;
    out += '-';
    out.append(digits, static_cast<size_t>(end - digits));
    return out;
  };
  metadata.set(kFileId, file_id);
  metadata.set(kChunkId, id(index + 1));
  // With base_id "b", index 1 and count 3 the chunk is "b-2", its previous "b-1" and its next
  // "b-3". At index 0 there is no previous.
  metadata.set(kPrevious, index > 0 ? Json(id(index)) : Json());
  // Comparing index + 1 with count, instead of index with count - 1, keeps a count of 0 from
  // wrapping around.
  metadata.set(kNext, index + 1 < count ? Json(id(index + 2)) : Json());
  metadata.set(kParent, nullptr);
  metadata.set(kChildren, nullptr);
  metadata.set(kOrder, static_cast<double>(index + 1));
}

std::shared_ptr<RecursiveCharacterTextSplitter> build_text_splitter(std::vector<std::string> separators,
                                                                    int64_t chunk_size, int64_t chunk_overlap,
                                                                    std::string_view component) {
  try {
    return std::make_shared<RecursiveCharacterTextSplitter>(std::move(separators), chunk_size, chunk_overlap);
  } catch (const ValueError& e) {
    static const vorn_core::Logger log = vorn_core::LoggerManager().get_logger("vorn_tessary.chunker.utils");
    log.warning("Invalid chunk settings for %s: %s", Json::array({component, e.what()}),
                std::current_exception());
    // The sentence below adds its own period, so a reason ending in "smaller." would otherwise
    // give two.
    std::string reason = e.what();
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    // The current exception is captured inside the handler, so the ValueError travels along as the
    // cause.
    throw InvalidConfigError(
        "The chunk settings are not valid: " + reason + ". Please check the chunk settings.",
        std::string(component), std::current_exception());
  }
}

}  // namespace vorn_tessary::chunker
