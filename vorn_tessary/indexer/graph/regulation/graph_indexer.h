// GraphIndexer: writes enriched regulation chunks (metadata "nodes" and
// "edges" from the graph data generator) into a graph store under one index
// name, and reads, patches and deletes them per chunk or per file.
//   GraphIndexer ix(std::make_shared<vorn_datastore::SqliteGraphCapability>("g.db"), "prod");
//   Json result = ix.index_file_chunks(chunks, "file-1", {});
// Writes delete what the chunks (or the file) own first, then upsert; every
// chunk of a call is validated before anything is deleted, labels and
// relation types against the regulation vocabulary and property values
// against what a graph store can hold. Write, update and delete answer a
// result dictionary ("success", "error_message"[, "error"], counts) and do
// not raise for bad chunks or store failures (an interrupt always
// propagates); the two reads raise regulation errors. Strategies are made on first use (one thread makes
// each, the others wait for it) and kept; threads may share an instance.
#pragma once
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_core/logging.h"
#include "vorn_datastore/graph_store.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/indexer/base_indexer.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/base_chunk_subgraph_deleter.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/base_chunk_reader.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/base_chunk_subgraph_writer.h"
#include "vorn_tessary/utils/id_regulation/errors.h"

namespace vorn_tessary::indexer::graph::regulation {

// A metadata patch holding one of these keys rebuilds the chunk's subgraph;
// one without them patches the stored payload, less the identity keys.
inline constexpr std::array<std::string_view, 2> GRAPH_METADATA_KEYS = {"nodes", "edges"};
inline constexpr std::array<std::string_view, 2> CHUNK_IDENTITY_METADATA_KEYS = {"chunk_id", "file_id"};
// The most chunk ids a file-id mismatch error lists.
inline constexpr size_t MAX_MISMATCHED_CHUNK_IDS = 5;

class GraphIndexer : public BaseIndexer, public Component {
 public:
  // Throws IndexInvalidArgumentError (recorded once) for a blank
  // `index_name`, and for `use_namespaced_id` false with
  // `requires_id_namespacing` true, whose prefixed ids no lookup would find.
  GraphIndexer(std::shared_ptr<vorn_datastore::BaseGraphCapability> graph_capability, std::string index_name,
               bool use_namespaced_id = true, std::optional<bool> requires_id_namespacing = std::nullopt);

  std::string class_name() const override { return "GraphIndexer"; }

  Json index_file_chunks(const Json& elements, const std::string& file_id, const Json& options) override;
  Json index_chunks(const Json& elements, const Json& options) override;
  Json index_chunk(const Json& element, const Json& options) override;
  Json get_file_chunks(const std::string& file_id, int64_t page, int64_t size, const Json& options) override;
  Json delete_file_chunks(const std::string& file_id, const Json& options) override;
  Json get_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) override;
  Json update_chunk(const Json& element, const Json& options) override;
  Json update_chunk_metadata(const std::string& chunk_id, const std::string& file_id, const Json& metadata,
                             const Json& options) override;
  Json delete_chunk(const std::string& chunk_id, const std::string& file_id, const Json& options) override;

  const std::string& index_name() const { return index_name_; }
  bool use_namespaced_id() const { return use_namespaced_id_; }
  std::optional<bool> requires_id_namespacing() const { return requires_id_namespacing_; }
  const std::shared_ptr<vorn_datastore::BaseGraphCapability>& graph_capability() const {
    return graph_capability_;
  }
  const vorn_core::Logger& logger() const { return logger_; }
  // A host's subclass logs under its own name.
  void set_logger_name(const std::string& name) { logger_ = vorn_core::Logger(name); }

  // Checks one enriched chunk and stamps its Chunk node with "element_json"
  // and "order" in place; answers its metadata. Throws
  // IndexValidationFailedError naming what is missing or not allowed.
  static Json& validate_and_parse(Json& element);
  // The chunk payload text stored on the Chunk node.
  static std::string serialize_payload(const Json& payload);

 private:
  BaseChunkSubgraphWriter& writer();
  BaseChunkReader& reader();
  BaseChunkSubgraphDeleter& deleter();

  Json index_elements(Json elements, const std::optional<std::string>& file_id);
  void delete_existing_subgraphs(const std::vector<std::string>& chunk_ids);
  void delete_via_file_id(const std::string& file_id);
  Json upsert_chunk(const std::string& chunk_id, const Json& metadata, int skip_log_level);
  Json write_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges, int skip_log_level);
  std::vector<Node> stamp_nodes(const Json& metadata);
  std::vector<Edge> stamp_edges(const Json& metadata);
  std::optional<std::string> id_namespace_prefix();
  Json patch_chunk_payload(const std::string& chunk_id, const std::string& file_id, const Json& metadata);

  Json attach_and_record(Json result, id_regulation::IDRegulationBaseError& error,
                         int level = vorn_core::kError,
                         const std::optional<std::string>& detail = std::nullopt,
                         const id_regulation::ExcInfo& exc_info = {});
  Json build_failure_result(std::exception_ptr exc, id_regulation::IDRegulationErrorCode default_code,
                            const std::string& log_message, const Json& log_args, const Json& context,
                            bool upsert_after_delete, Json fields);
  Json build_index_error(std::exception_ptr exc, size_t element_count, bool upsert_after_delete);
  Json build_known_failure_result(id_regulation::IDRegulationErrorCode code, const Json& context,
                                  Json fields);
  [[noreturn]] void raise_read_failure(std::exception_ptr exc, const std::string& log_message,
                                       const Json& log_args, const Json& context);

  std::shared_ptr<vorn_datastore::BaseGraphCapability> graph_capability_;
  std::string index_name_;
  bool use_namespaced_id_;
  std::optional<bool> requires_id_namespacing_;
  vorn_core::Logger logger_;
  // Guards the three caches: once set, a strategy is never replaced, so the
  // references the getters answer stay valid.
  std::mutex strategies_mu_;
  std::shared_ptr<BaseChunkSubgraphWriter> writer_;
  std::shared_ptr<BaseChunkReader> reader_;
  std::shared_ptr<BaseChunkSubgraphDeleter> deleter_;
};

// Rebuilds a regulation error from its public record (same code, reference
// id, message, retryable flag, context); ErrorPayloadInvalidError when the
// record has no valid "code" or "referenceId".
std::unique_ptr<id_regulation::IDRegulationBaseError> error_from_public_dict(const Json& payload);

}  // namespace vorn_tessary::indexer::graph::regulation
