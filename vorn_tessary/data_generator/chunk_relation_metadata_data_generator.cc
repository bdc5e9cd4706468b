/*
 * Links the elements of a list into one chain of chunks by writing relation keys into their
 * metadata. Both generate() forms log the start, resolve the "file_id" option and pass their
 * records to generate_records(), which decides whether to act and which file id to use, then
 * leaves the writing to assign_metadata(). The map form converts on the way in and out; the record
 * form works on its own vector.
 */
#include "vorn_tessary/data_generator/chunk_relation_metadata_data_generator.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/uuid.h"
#include "vorn_tessary/component/option_records.h"

namespace vorn_tessary::data_generator {

namespace {

constexpr std::string_view kSuffix = "-ChunkRelationMetadataDataGenerator";

vorn_core::Logger class_logger() {
  return vorn_core::LoggerManager().get_logger("ChunkRelationMetadataDataGenerator");
}

// A new random version-4 UUID as 32 lower-case hexadecimal digits (uuid4().hex).
std::string new_uuid4_hex() {
  std::string id = new_uuid4();
  std::erase(id, '-');
  return id;
}

// Option "file_id", null when not given.
const Json& file_id_of(const Json& options) {
  // A static null gives the returned reference something to refer to after the call when the
  // option is absent.
  static const Json kNone;
  const Json* given = Options(options, "ChunkRelationMetadataDataGenerator")
                          .read<ChunkRelationMetadataDataGeneratorOptions>()
                          .file_id;
  return given ? *given : kNone;
}

}  // namespace

void ChunkRelationMetadataDataGenerator::log_start(const vorn_core::Logger& log) {
  log.info("Starting chunk relation metadata data generator.");
}

void ChunkRelationMetadataDataGenerator::log_done(const vorn_core::Logger& log, size_t count) {
  log.info("Successfully assigned chunk relation metadata to " + std::to_string(count) + " elements.");
}

Json ChunkRelationMetadataDataGenerator::generate(const Json& elements, const Json& options) {
  const vorn_core::Logger log = class_logger();
  log_start(log);
  std::vector<model::Element> records = model::Element::from_list_dict(elements);
  // Returns the input itself when nothing was assigned, since a round trip through Element can add
  // fields such as "structure".
  if (!generate_records(records, file_id_of(options), log)) return elements;
  return model::Element::to_list_dict(records);
}

model::ElementList ChunkRelationMetadataDataGenerator::generate(model::ElementList elements,
                                                                const Json& options) {
  const vorn_core::Logger log = class_logger();
  log_start(log);
  generate_records(elements, file_id_of(options), log);
  return elements;
}

bool ChunkRelationMetadataDataGenerator::generate_records(std::vector<model::Element>& elements,
                                                          const Json& file_id_option,
                                                          const vorn_core::Logger& log) const {
  if (elements.empty()) {
    log.info("Input elements are empty. Skipping chunk relation metadata assignment.");
    return false;
  }
  const model::ElementMetadata& first = *elements.front().metadata;
  bool present = true;
  // Only presence on the first element counts: null values pass, and later elements are not looked
  // at.
  for (std::string_view key : kChunkRelationFields) present = present && first.contains(key);
  if (present) {
    log.info("Chunk relation metadata already exists. Skipping assignment.");
    return false;
  }
  Json file_id;
  // Null and "" fall through to the first element's id, while other values, 0 and false included,
  // are taken as they are.
  if (!file_id_option.is_null() &&
      !(file_id_option.is_string() && file_id_option.get_ref<const std::string&>().empty())) {
    file_id = file_id_option;
  } else if (const Json* own = first.find("file_id"); own && !own->is_null()) {
    // Copied, because assign_metadata() writes to the very metadata that own points into. Unlike
    // the option, an empty string is accepted here.
    file_id = *own;
  } else {
    file_id = new_uuid4_hex();
    log.info("No file_id provided. Generated UUID: " + file_id.get<std::string>());
  }
  assign_metadata(elements, file_id);
  log_done(log, elements.size());
  return true;
}

void ChunkRelationMetadataDataGenerator::assign_metadata(std::vector<model::Element>& elements,
                                                         const Json& file_id) {
  // For file id "F" the base is "F-ChunkRelationMetadataDataGenerator-", and the chunks are
  // numbered from 1 after it.
  const std::string base = py_str(file_id) + std::string(kSuffix) + "-";
  const size_t n = elements.size();
  static const model::MetadataKey kFileId("file_id"), kChunkId("chunk_id"), kPrevious("previous_chunk"),
      kNext("next_chunk"), kParent("parent_chunk"), kChildren("children_chunk"), kOrder("order");
  for (size_t i = 0; i < n; ++i) {
    model::Element& e = elements[i];
    // Metadata shared with another holder is copied first, or that holder would see the new keys
    // too.
    if (e.metadata.use_count() > 1) e.metadata = std::make_shared<model::ElementMetadata>(*e.metadata);
    model::ElementMetadata& md = *e.metadata;
    const size_t p = i + 1;
    md.set(kFileId.str(), file_id);
    md.set(kChunkId.str(), base + std::to_string(p));
    // i is the 1-based number of the element before. With n = 3 and i = 1, the chunk ends in 2,
    // previous in 1 and next in 3. The ends of the chain get null rather than no key, so a later
    // run finds all six keys.
    md.set(kPrevious.str(), i > 0 ? Json(base + std::to_string(i)) : Json());
    md.set(kNext.str(), i + 1 < n ? Json(base + std::to_string(p + 1)) : Json());
    md.set(kParent.str(), Json());
    md.set(kChildren.str(), Json());
    // Stored as a floating-point number, so the second chunk has order 2.0.
    md.set(kOrder.str(), static_cast<double>(p));
  }
}

}  // namespace vorn_tessary::data_generator
