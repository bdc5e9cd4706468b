// ChunkRelationMetadataDataGenerator: treats every element of a list as one
// chunk and gives it the relation metadata a chunker writes: file_id,
// chunk_id, previous_chunk, next_chunk, parent_chunk, children_chunk and
// order, one chain in list order.
//   Json chunks = ChunkRelationMetadataDataGenerator().generate(elements, {{"file_id", "F"}});
// A list whose first element already carries the six relation keys, and an
// empty list, come back as given. Without a file id (option or the first
// element's), the id is derived from the elements' sources and texts, so a
// re-run gives the same ids. Raises the conversion errors of
// Element::from_list_dict. Keeps no state; threads may share an instance.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::data_generator {

// The keys whose presence on the first element means the list already
// carries chunk relations (order is not among them).
inline constexpr std::array<std::string_view, 6> kChunkRelationFields = {
    "file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk"};

class ChunkRelationMetadataDataGenerator : public BaseDataGenerator {
 public:
  // Option "file_id" (any value; none or "" counts as not given).
  Json generate(const Json& elements, const Json& options) override;
  model::ElementList generate(model::ElementList elements, const Json& options) override;

  // The run over records, logging to `log` (the start line excepted:
  // the caller writes it before converting its input). Answers false when
  // the list passes through unchanged, else writes the keys into the
  // records (their metadata copied first where shared).
  bool generate_records(std::vector<model::Element>& elements, const Json& file_id_option,
                        const vorn_core::Logger& log) const;

  // Writes the seven keys of `file_id`'s chain into each record.
  static void assign_metadata(std::vector<model::Element>& elements, const Json& file_id);

  static void log_start(const vorn_core::Logger& log);
  // The line that ends a run that assigned the keys to `count` elements.
  static void log_done(const vorn_core::Logger& log, size_t count);
};

}  // namespace vorn_tessary::data_generator
