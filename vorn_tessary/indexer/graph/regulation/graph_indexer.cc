/*
 * Validates chunk elements, each carrying text plus graph nodes and edges in its metadata, and
 * keeps their subgraphs in a graph store under one index name. Indexing runs through validation,
 * stamping with the id prefix and index name, removal of the earlier subgraph and then the upsert.
 * The writer, reader and deleter are created on first use behind one shared lock. Index, delete
 * and update methods turn failures inside their guarded part into result objects, while reads
 * record the error and throw it. Type checks made before the guarded part reach the caller as
 * exceptions.
 */
#include "vorn_tessary/indexer/graph/regulation/graph_indexer.h"

#include <algorithm>
#include <limits>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_deletion/chunk_deleter_factory.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_retrieval/chunk_reader_factory.h"
#include "vorn_tessary/indexer/graph/regulation/chunk_write/chunk_writer_factory.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/graph_namespace_utils.h"

namespace vorn_tessary::indexer::graph::regulation {
namespace {

using id_regulation::ExcInfo;
using id_regulation::IDRegulationBaseError;
using Code = id_regulation::IDRegulationErrorCode;

// Follows Python's idea of a false value: null, "", false, 0 and an empty list or object all count
// as missing. An id of 0 is therefore rejected as absent, while the string "0" is accepted.
bool is_missing(const Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()) ||
         (v.is_boolean() && !v.get<bool>()) || (v.is_number() && v.get<double>() == 0) ||
         ((v.is_array() || v.is_object()) && v.empty());
}

// Returns "" for an absent or missing-like id. Other non-string ids are serialised, so a numeric
// 42 becomes "42" and can be compared and passed on as text.
std::string id_text(const Json& metadata, const char* key) {
  if (!metadata.is_object()) return "";
  auto it = metadata.find(key);
  if (it == metadata.end() || is_missing(*it)) return "";
  return it->is_string() ? it->get<std::string>() : dumps(*it);
}

// Returns a reference into element, or to a shared empty object when there is no metadata key, so
// the caller must keep element alive while using it. A wrong type throws here, before index_chunk
// and update_chunk enter their guarded part.
const Json& metadata_of(const Json& element) {
  static const Json empty = Json::object();
  if (!element.is_object()) throw TypeError("element must be a dict");
  auto it = element.find("metadata");
  if (it == element.end()) return empty;
  if (!it->is_object()) throw TypeError("element metadata must be a dict");
  return *it;
}

// Failure results merge these zeros in, so a caller can read the same count keys whether or not
// the operation succeeded.
Json zero_write_counts() { return {{"nodes_written", 0}, {"edges_written", 0}, {"edges_skipped", 0}}; }
Json zero_delete_counts() { return {{"nodes_deleted", 0}, {"edges_deleted", 0}, {"chunks_deleted", 0}}; }

// Keys of b win over keys of a, which is why callers put the defaults first and the specific
// fields second.
Json merged(Json a, const Json& b) {
  for (const auto& [k, v] : b.items()) a[k] = v;
  return a;
}

// Both absent fields and fields with unacceptable values are reported under missingFields. The
// chunk id is left out of the context when it is itself what may be missing.
[[noreturn]] void validation_failed(const char* operation, const std::optional<std::string>& chunk_id,
                                    const Json& fields) {
  Json ctx = {{"stage", "indexer"}, {"operation", operation}};
  if (chunk_id) ctx["chunkId"] = *chunk_id;
  ctx["missingFields"] = fields;
  throw id_regulation::IndexValidationFailedError(std::nullopt, {.context = ctx});
}

// "Node" is accepted beside the vocabulary because dict_to_node assigns it to nodes without a
// type.
bool known_label(const std::string& label) {
  return label == "Node" || from_text<id_regulation::NodeLabel>(label).has_value();
}

// What a graph store holds as a property: a scalar, or a list of scalars
// of one kind.
bool storable_property(const Json& v) {
  // A null is accepted on its own but not inside a list, where it gets kind -2. ["a", "b"] passes
  // with kind 0 throughout; ["a", 1] goes from kind 0 to 2 and fails; an empty list passes.
  if (!v.is_array()) return !v.is_object();
  int kind = -1;
  for (const auto& x : v) {
    int k = x.is_string() ? 0 : x.is_boolean() ? 1 : x.is_number() ? 2 : -2;
    if (k == -2 || (kind != -1 && k != kind)) return false;
    kind = k;
  }
  return true;
}

// Collects paths such as nodes[0].properties.tags in bad instead of throwing, so one error can
// name every offending property. Absent and null properties are both acceptable.
void check_properties(const Json& record, const std::string& where, Json& bad) {
  auto it = record.find("properties");
  if (it == record.end() || it->is_null()) return;
  if (!it->is_object()) {
    bad.push_back(where + ".properties");
    return;
  }
  for (const auto& [k, v] : it->items()) {
    if (!storable_property(v)) bad.push_back(where + ".properties." + k);
  }
}

// Works in two passes, and the first must finish without findings before the second starts,
// because the second indexes into records and edge types without checking that they are there. The
// caller must already have made sure that metadata holds both nodes and edges, since at() throws
// otherwise.
void validate_graph_shapes(const Json& metadata, const std::string& chunk_id) {
  Json missing = Json::array();
  const Json& nodes = metadata.at("nodes");
  const Json& edges = metadata.at("edges");
  if (!nodes.is_array() || !edges.is_array()) throw TypeError("nodes and edges must be lists");
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string at = "nodes[" + std::to_string(i) + "]";
    if (!nodes[i].is_object()) {
      missing.push_back(at);
    } else if (!nodes[i].contains("id")) {
      missing.push_back(at + ".id");
    }
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    std::string at = "edges[" + std::to_string(i) + "]";
    if (!edges[i].is_object()) {
      missing.push_back(at);
      continue;
    }
    // A missing key is recorded with its position, for example edges[2].source, and the loop goes
    // on so that the error lists the gaps of the whole chunk.
    for (const char* key : {"type", "source", "target"}) {
      if (!edges[i].contains(key)) missing.push_back(at + "." + key);
    }
  }
  // Stops here when a record is malformed; the value checks below rely on each node being an
  // object and each edge having its type.
  if (!missing.empty()) validation_failed("validate_graph_shapes", chunk_id, missing);
  // Labels and relation types go into store statements, and some stores
  // reject maps and mixed lists as property values: only the vocabulary and
  // storable values pass, so nothing is deleted for a write that would fail.
  Json bad = Json::array();
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string at = "nodes[" + std::to_string(i) + "]";
    // The conditional yields a temporary copy, which the const reference keeps alive until the end
    // of the loop body.
    const Json& type = nodes[i].contains("type") ? nodes[i]["type"] : Json();
    // A missing-like type is allowed because the node later gets the default label. A type such as
    // 7, or a string outside the vocabulary, is refused.
    if (!is_missing(type) && !(type.is_string() && known_label(type.get<std::string>()))) {
      bad.push_back(at + ".type");
    }
    check_properties(nodes[i], at, bad);
  }
  for (size_t i = 0; i < edges.size(); ++i) {
    std::string at = "edges[" + std::to_string(i) + "]";
    const Json& type = edges[i]["type"];
    // Unlike a node, an edge has no default type, so an empty or unknown relation is refused.
    if (!type.is_string() || !from_text<id_regulation::RelationType>(type.get<std::string>())) {
      bad.push_back(at + ".type");
    }
    for (const char* key : {"source_type", "target_type"}) {
      auto it = edges[i].find(key);
      // Endpoint types are optional: absent, null and empty all pass, and the Neo4j writer then
      // matches the endpoint against its whole set of writable labels.
      if (it != edges[i].end() && !it->is_null() &&
          !(it->is_string() && (it->get<std::string>().empty() || known_label(it->get<std::string>())))) {
        bad.push_back(at + "." + key);
      }
    }
    check_properties(edges[i], at, bad);
  }
  if (!bad.empty()) validation_failed("validate_graph_shapes", chunk_id, bad);
}

// chunk_index takes precedence over order, so {"chunk_index": 3, "order": 7} gives 3. A null
// chunk_index falls through to order, and the result is null when neither supplies a value.
Json resolve_chunk_order(const Json& metadata) {
  auto ci = metadata.find("chunk_index");
  if (ci != metadata.end() && !ci->is_null()) return *ci;
  auto o = metadata.find("order");
  return o != metadata.end() ? *o : Json();
}

// Stores the element's retrievable form on its own Chunk node, so that a later read can return
// text, structure and metadata from the graph. The first node of type Chunk is used; without one
// the element is left unchanged. metadata must be the object inside element, since the edit has to
// show up in what is stamped later.
void augment_chunk_node(Json& element, Json& metadata) {
  auto nodes = metadata.find("nodes");
  if (nodes == metadata.end() || !nodes->is_array()) return;
  Json* chunk = nullptr;
  for (Json& n : *nodes) {
    if (n.is_object() && n.value("type", Json()) == "Chunk") {
      chunk = &n;
      break;
    }
  }
  if (!chunk) return;
  if (!chunk->contains("properties")) (*chunk)["properties"] = Json::object();
  Json& props = (*chunk)["properties"];
  if (!props.is_object()) throw TypeError("Chunk node properties must be a dict");
  // The old payload and order must go before the new payload is built. This node lies inside
  // metadata, which is copied into the payload, so a payload left here would be nested in the new
  // one and grow with each rewrite.
  props.erase("element_json");
  Json stale;
  if (auto it = props.find("order"); it != props.end()) {
    stale = *it;
    props.erase(it);
  }
  Json payload = {{"text", element["text"]},
                  {"structure", element.contains("structure") ? element["structure"] : Json("uncategorized")},
                  {"metadata", metadata}};
  std::string text = GraphIndexer::serialize_payload(payload);
  props["element_json"] = text;
  Json order = resolve_chunk_order(metadata);
  // The order the node itself carried is a fallback for metadata that gives none. With neither,
  // the property stays absent instead of being stored as null.
  if (order.is_null()) order = stale;
  if (!order.is_null()) props["order"] = order;
}

// Expects a record that passed validate_graph_shapes: at() throws without an id, and a present
// type must be a string. A numeric id is turned into its JSON text, so 42 becomes "42".
Node dict_to_node(const Json& d) {
  Node n;
  n.id = d.at("id").is_string() ? d.at("id").get<std::string>() : dumps(d.at("id"));
  const Json& type = d.contains("type") ? d["type"] : Json();
  n.type = is_missing(type) ? "Node" : type.get<std::string>();
  n.metadata = d.contains("properties") && d["properties"].is_object() ? d["properties"] : Json::object();
  return n;
}

// Absent and null both become nullopt; an empty string is kept as it is. Any other non-string
// value throws, which the earlier shape check rules out.
std::optional<std::string> optional_text(const Json& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Endpoint ids get the same text conversion as node ids. The two must stay in step, or an edge
// with source 42 would no longer find the node stored under "42".
Edge dict_to_edge(const Json& d) {
  Edge e;
  e.type = d.at("type").get<std::string>();
  e.source_id = d.at("source").is_string() ? d.at("source").get<std::string>() : dumps(d.at("source"));
  e.target_id = d.at("target").is_string() ? d.at("target").get<std::string>() : dumps(d.at("target"));
  e.source_type = optional_text(d, "source_type");
  e.target_type = optional_text(d, "target_type");
  e.metadata = d.contains("properties") && d["properties"].is_object() ? d["properties"] : Json::object();
  return e;
}

// Gives the classifier the operation word for a default code. Codes other than delete and read,
// including a validation failure, are classified as writes.
std::string operation_for_code(Code code) {
  if (code == Code::INDEX_DELETE_FAILED) return "delete";
  if (code == Code::INDEX_READ_FAILED) return "read";
  return "write";
}

// Without arguments the message is returned untouched, so a percent sign in it is not read as a
// format directive.
std::string format_detail(const std::string& message, const Json& args) {
  if (!args.is_array() || args.empty()) return message;
  return vorn_core::percent_format(message, args);
}

// A copy of the regulation error `error` holds, or null for any other error.
std::unique_ptr<IDRegulationBaseError> regulation_error(std::exception_ptr error) {
  // Rethrowing is how the type behind an exception_ptr is found. The clone is owned by the caller
  // and outlives the handler; error must not be null.
  try {
    std::rethrow_exception(error);
  } catch (const IDRegulationBaseError& e) {
    return e.clone();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

std::string GraphIndexer::serialize_payload(const Json& payload) {
  DumpOptions options;
  options.ensure_ascii = false;
  return dumps(payload, options);
}

// Checks one element in place, fills in the Chunk node payload and returns the metadata inside it.
// The reference stays valid only while element lives and is not replaced. The steps go from ids to
// text to graph fields, so later errors can name the chunk; a failure throws before the payload is
// added.
Json& GraphIndexer::validate_and_parse(Json& element) {
  if (!element.is_object()) throw TypeError("element must be a dict");
  if (!element.contains("metadata")) element["metadata"] = Json::object();
  Json& metadata = element["metadata"];
  if (!metadata.is_object()) throw TypeError("element metadata must be a dict");
  Json missing = Json::array();
  // Both ids are tested before throwing, so an element lacking both gets one error naming both. No
  // chunk id is passed on, since it may be the one that is missing.
  for (const char* key : {"chunk_id", "file_id"}) {
    if (!metadata.contains(key) || is_missing(metadata[key])) missing.push_back(key);
  }
  if (!missing.empty()) validation_failed("validate_chunk", std::nullopt, missing);
  std::string chunk_id = id_text(metadata, "chunk_id");
  if (!element.contains("text")) validation_failed("validate_element_shape", chunk_id, {"text"});
  for (const char* key : {"nodes", "edges"}) {
    if (!metadata.contains(key)) missing.push_back(key);
  }
  if (!missing.empty()) validation_failed("parse_graph_metadata", chunk_id, missing);
  // The shapes are checked on the caller's own records, before the payload and order properties
  // are added to the Chunk node.
  validate_graph_shapes(metadata, chunk_id);
  augment_chunk_node(element, metadata);
  return metadata;
}

GraphIndexer::GraphIndexer(std::shared_ptr<vorn_datastore::BaseGraphCapability> graph_capability,
                           std::string index_name, bool use_namespaced_id,
                           std::optional<bool> requires_id_namespacing)
    : logger_(vorn_core::LoggerManager().get_logger(class_name())) {
  // Records the error before throwing it. logger_ is already built at this point because it is set
  // in the initialiser list, whereas the other members are assigned after the checks pass.
  auto reject = [&](const char* reason) {
    id_regulation::IndexInvalidArgumentError err(
        std::nullopt, {.context = {{"stage", "indexer"}, {"operation", "__init__"}, {"reason", reason}}});
    id_regulation::record_id_regulation_failure(err, {.logger = &logger_});
    throw err;
  };
  if (strip(index_name).empty()) reject("index_name");
  // An unset flag becomes false when raw ids are used, which also lets it pass the conflict check
  // below. With namespaced ids it stays unset and is handed to get_chunk_writer that way.
  if (!requires_id_namespacing && !use_namespaced_id) requires_id_namespacing = false;
  // Prefixed ids that raw-only lookups never find again would strand data.
  if (!use_namespaced_id && requires_id_namespacing.value_or(false)) reject("requires_id_namespacing");
  graph_capability_ = std::move(graph_capability);
  index_name_ = std::move(index_name);
  use_namespaced_id_ = use_namespaced_id;
  requires_id_namespacing_ = requires_id_namespacing;
}

// Creates the writer on first use. The lock covers the creation, not the work later done through
// the returned reference. If the factory throws, writer_ stays empty and the next call tries
// again, so a store that was down at first does not disable the indexer.
BaseChunkSubgraphWriter& GraphIndexer::writer() {
  std::lock_guard lock(strategies_mu_);
  if (!writer_) writer_ = get_chunk_writer(graph_capability_, use_namespaced_id_, requires_id_namespacing_);
  return *writer_;
}

// Takes the same lock as writer() but not the id namespacing flag, which matters to writes.
BaseChunkReader& GraphIndexer::reader() {
  std::lock_guard lock(strategies_mu_);
  if (!reader_) reader_ = get_chunk_reader(graph_capability_, use_namespaced_id_);
  return *reader_;
}

BaseChunkSubgraphDeleter& GraphIndexer::deleter() {
  std::lock_guard lock(strategies_mu_);
  if (!deleter_) deleter_ = get_chunk_deleter(graph_capability_, use_namespaced_id_);
  return *deleter_;
}

// ---- results -------------------------------------------------------------

Json GraphIndexer::attach_and_record(Json result, IDRegulationBaseError& error, int level,
                                     const std::optional<std::string>& detail, const ExcInfo& exc_info) {
  id_regulation::record_id_regulation_failure(
      error, {.logger = &logger_, .level = level, .detail = detail, .exc_info = exc_info});
  id_regulation::attach_error_fields(result, error);
  return result;
}

// Converts an exception into a failure result. An error that is already a regulation error keeps
// its code; anything else is classified, then adjusted by default_code and upsert_after_delete.
// Those two arguments have no effect on regulation errors.
Json GraphIndexer::build_failure_result(std::exception_ptr exc, Code default_code,
                                        const std::string& log_message, const Json& log_args,
                                        const Json& context, bool upsert_after_delete, Json fields) {
  Json result = merged({{"success", false}}, fields);
  std::string detail = format_detail(log_message, log_args);
  id_regulation::CaughtError caught = id_regulation::caught_error(exc);
  try {
    std::rethrow_exception(exc);
  } catch (const id_regulation::IndexPartialWriteError& e) {
    auto err = e.clone();
    return attach_and_record(std::move(result), *err, vorn_core::kError, detail, ExcInfo::of(caught));
  } catch (const IDRegulationBaseError& e) {
    auto err = e.clone();
    return attach_and_record(std::move(result), *err, vorn_core::kError, std::nullopt, ExcInfo::of(caught));
  } catch (...) {
  }
  auto [code, message] = id_regulation::classify_indexer_exception(caught, operation_for_code(default_code));
  // A plain write failure from the classifier gives way to the caller's default, as when
  // delete_chunk passes INDEX_DELETE_FAILED. Other codes from the classifier are more specific and
  // are kept. The message is replaced together with the code so the two agree.
  if (code == Code::INDEX_WRITE_FAILED && default_code != Code::INDEX_WRITE_FAILED) {
    code = default_code;
    message = id_regulation::catalog_entry(code).default_message;
  }
  Json ctx = context.is_object() ? context : Json::object();
  // Once the old subgraph is gone, the loss matters more than what caused it, so this overrides
  // whichever code was chosen above. A phase already in the context is kept.
  if (upsert_after_delete) {
    code = Code::INDEX_PARTIAL_WRITE;
    message = id_regulation::catalog_entry(code).default_message;
    if (!ctx.contains("phase")) ctx["phase"] = "upsert_after_delete";
  }
  // A store that failed on its disk (full, read-only) says so: the caller
  // can act on that, unlike on "retry later".
  if (caught.is_os_error && !caught.is_timeout_error && !caught.is_connection_error &&
      !caught.message.empty()) {
    message += " Cause: " + caught.message;
  }
  auto err = id_regulation::make_id_regulation_error(code, message, {.context = ctx, .exc = caught});
  return attach_and_record(std::move(result), *err, vorn_core::kError, detail, ExcInfo::of(caught));
}

// Reports total as 0 together with zero write counts; the number of elements asked for goes into
// the context and the log message instead.
Json GraphIndexer::build_index_error(std::exception_ptr exc, size_t element_count, bool upsert_after_delete) {
  Json fields = merged({{"total", 0}}, zero_write_counts());
  return build_failure_result(exc, Code::INDEX_WRITE_FAILED, "Failed to index %d chunk(s) into index_name=%s",
                              Json::array({element_count, index_name_}),
                              {{"stage", "indexer"},
                               {"operation", "index_chunks"},
                               {"indexName", index_name_},
                               {"elementCount", element_count}},
                              upsert_after_delete, fields);
}

// For outcomes found by checking, such as a chunk that is not there, where no exception exists to
// classify or attach.
Json GraphIndexer::build_known_failure_result(Code code, const Json& context, Json fields) {
  auto err = id_regulation::make_id_regulation_error(code, std::nullopt, {.context = context});
  return attach_and_record(merged({{"success", false}}, fields), *err);
}

// ---- indexing --------------------------------------------------------------

std::optional<std::string> GraphIndexer::id_namespace_prefix() {
  // Asks the writer instead of the constructor's flag, since that flag may be unset. nullopt means
  // ids are written unprefixed. The call may create the writer, so it can fail for store reasons.
  if (writer().requires_id_namespacing()) return index_name_;
  return std::nullopt;
}

// Turns the metadata's node records into nodes ready for the store. It works on namespaced copies,
// so the metadata keeps its original ids, and absent or null nodes give an empty list.
std::vector<Node> GraphIndexer::stamp_nodes(const Json& metadata) {
  auto prefix = id_namespace_prefix();
  std::vector<Node> out;
  auto it = metadata.find("nodes");
  if (it == metadata.end() || it->is_null()) return out;
  for (const Json& record : *it) {
    Json copy = build_namespaced_node_dict(record, prefix);
    Json props =
        copy.contains("properties") && !copy["properties"].is_null() ? copy["properties"] : Json::object();
    if (!props.is_object()) throw TypeError("node properties must be a dict");
    // Overwrites any index_name the record brought along. The Neo4j payload patch matches chunks
    // by this property, so a node without the stamp would not be found again.
    props["index_name"] = index_name_;
    copy["properties"] = std::move(props);
    out.push_back(dict_to_node(copy));
  }
  return out;
}

// Uses the same prefix source as stamp_nodes. Endpoint ids must be prefixed exactly as the node
// ids are, or the edges would find no nodes to join and be counted as skipped.
std::vector<Edge> GraphIndexer::stamp_edges(const Json& metadata) {
  auto prefix = id_namespace_prefix();
  std::vector<Edge> out;
  auto it = metadata.find("edges");
  if (it == metadata.end() || it->is_null()) return out;
  for (const Json& record : *it) {
    Json copy = build_namespaced_edge_dict(record, prefix);
    Json props =
        copy.contains("properties") && !copy["properties"].is_null() ? copy["properties"] : Json::object();
    if (!props.is_object()) throw TypeError("edge properties must be a dict");
    props["index_name"] = index_name_;
    copy["properties"] = std::move(props);
    out.push_back(dict_to_edge(copy));
  }
  return out;
}

// Derives the skipped count from what the store reports: 5 edges with 3 written give edges_skipped
// 2. Skipped edges are not an error.
Json GraphIndexer::write_subgraph(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
                                  int skip_log_level) {
  auto [nodes_written, edges_written] = writer().upsert_subgraph(nodes, edges, skip_log_level);
  return {{"nodes_written", nodes_written},
          {"edges_written", edges_written},
          {"edges_skipped", static_cast<int64_t>(edges.size()) - edges_written}};
}

// Reports success even when some edges were skipped; a failure shows as an exception from the
// stamping or the write, which the calling method handles.
Json GraphIndexer::upsert_chunk(const std::string& chunk_id, const Json& metadata, int skip_log_level) {
  Json result = {{"success", true}, {"error_message", ""}, {"chunk_id", chunk_id}};
  return merged(result, write_subgraph(stamp_nodes(metadata), stamp_edges(metadata), skip_log_level));
}

void GraphIndexer::delete_existing_subgraphs(const std::vector<std::string>& chunk_ids) {
  BaseChunkSubgraphDeleter& del = deleter();
  // Wraps any failure of the deletion in a delete error, with the original as its cause, so that
  // callers see it as a regulation error and pass it on as it is.
  GraphDeleteCounts counts =
      failure_as_result([&] { return del.delete_chunks_subgraph(chunk_ids, index_name_); },
                        [&](std::exception_ptr error) -> GraphDeleteCounts {
                          throw id_regulation::IndexDeleteFailedError(
                              std::nullopt, {.context = {{"stage", "indexer"},
                                                         {"operation", "delete_existing_subgraphs"},
                                                         {"chunkCount", chunk_ids.size()}},
                                             .exc = id_regulation::caught_error(error)});
                        });
  logger_.info("Replaced %d existing chunk subgraph(s): removed %d nodes, %d edges.",
               Json::array({counts.chunks_deleted, counts.nodes_deleted, counts.edges_deleted}));
}

// Adapts delete_file_chunks, which reports failure in its result, to code that needs an exception.
// Without the throw, index_elements would go on to write over a file whose old chunks were not
// removed.
void GraphIndexer::delete_via_file_id(const std::string& file_id) {
  Json result = delete_file_chunks(file_id, Json::object());
  if (result.value("success", false)) return;
  const Json& error = result.contains("error") ? result["error"] : Json();
  // With a code and a reference id the original error can be rebuilt, so the caller sees the same
  // reference id as the log of the delete. raise() is used because throwing *err would slice it to
  // the base type.
  if (error.is_object() && error.contains("code") && error.contains("referenceId")) {
    auto err = error_from_public_dict(error);
    id_regulation::record_id_regulation_failure(*err, {.logger = &logger_});
    err->raise();
  }
  // Fallback for a failed result without a usable error object; its error_message, if not empty,
  // survives as the log detail.
  id_regulation::IndexDeleteFailedError err(
      std::nullopt,
      {.context = {{"stage", "indexer"}, {"operation", "delete_via_file_id"}, {"fileId", file_id}}});
  std::string message = result.value("error_message", "");
  id_regulation::record_id_regulation_failure(
      err, {.logger = &logger_, .detail = message.empty() ? std::nullopt : std::optional(message)});
  throw err;
}

// The common path of index_chunks and index_file_chunks. It takes its own copy of elements because
// validation edits them. The flags below are shared by both lambdas: the failure handler reads
// them to tell how far the work had come.
Json GraphIndexer::index_elements(Json elements, const std::optional<std::string>& file_id) {
  if (!elements.is_array()) throw TypeError("elements must be a list");
  const size_t n = elements.size();
  // A regulation error from the checks or the deletes is the answer as it
  // is; any other failure, and any once the writes began, is an index error
  // (a partial write when the store kept the deletes).
  bool building = false;
  bool writing = false;
  bool atomic = false;
  return failure_as_result(
      [&]() -> Json {
        std::vector<std::string> chunk_ids;
        // Every element is validated before anything is built or deleted, so one bad element
        // rejects the whole batch and leaves the store as it was.
        for (Json& element : elements) {
          Json& md = validate_and_parse(element);
          chunk_ids.push_back(id_text(md, "chunk_id"));
        }
        if (file_id) {
          Json mismatched = Json::array();
          size_t count = 0;
          for (const Json& element : elements) {
            const Json& md = element["metadata"];
            // Compares JSON values, so a numeric file_id of 42 in the metadata does not equal the
            // string "42" given by the caller and counts as a mismatch.
            if (md["file_id"] != Json(*file_id)) {
              // The listed ids are capped to keep the error small, while count goes on to cover
              // all mismatches.
              if (mismatched.size() < MAX_MISMATCHED_CHUNK_IDS) mismatched.push_back(md["chunk_id"]);
              ++count;
            }
          }
          if (count > 0) {
            throw id_regulation::IndexFileIdMismatchError(std::nullopt,
                                                          {.context = {{"stage", "indexer"},
                                                                       {"operation", "index_file_chunks"},
                                                                       {"fileId", *file_id},
                                                                       {"mismatchedCount", count},
                                                                       {"mismatchedChunkIds", mismatched}}});
          }
        }
        // The subgraph is built and every value checked before anything is
        // deleted: a value the store refuses leaves the earlier graph whole.
        building = true;
        std::vector<Node> nodes;
        std::vector<Edge> edges;
        // Nodes and edges of all elements go into one subgraph. As the Neo4j writer merges nodes
        // before edges, an edge may point to a node that a different element brings.
        for (const Json& element : elements) {
          auto stamped = stamp_nodes(element["metadata"]);
          nodes.insert(nodes.end(), stamped.begin(), stamped.end());
        }
        for (const Json& element : elements) {
          auto stamped = stamp_edges(element["metadata"]);
          edges.insert(edges.end(), stamped.begin(), stamped.end());
        }
        BaseChunkSubgraphWriter& store_writer = writer();
        store_writer.check_values(nodes, edges);
        building = false;
        // Where the store has transactions, the deletes and the writes are
        // one: a failed write undoes the deletes too.
        atomic = store_writer.atomic_replace();
        Json counts;
        store_writer.replace([&] {
          // With a file id, the file's whole earlier content goes, including chunks no longer in
          // elements; an empty list thus clears the file. Without one, just the given chunks are
          // replaced.
          if (file_id) {
            delete_via_file_id(*file_id);
          } else {
            delete_existing_subgraphs(chunk_ids);
          }
          // Set after the deletes have succeeded. An error before this point is a delete failure
          // and is returned as it is; an error after it comes from the write.
          writing = true;
          counts = write_subgraph(nodes, edges, vorn_core::kWarning);
        });
        return merged({{"success", true}, {"error_message", ""}, {"total", n}}, counts);
      },
      [&](std::exception_ptr error) -> Json {
        // Validation, mismatch and delete errors already carry the right code and are passed
        // through. While building or writing, even a regulation error goes to build_index_error,
        // so that it gets the batch's context and log message.
        if (!building && !writing) {
          if (auto err = regulation_error(error)) {
            return attach_and_record(merged({{"success", false}, {"total", 0}}, zero_write_counts()), *err);
          }
        }
        // A failed write counts as partial just where the deletes have lasted: a store with atomic
        // replace has put them back.
        return build_index_error(error, n, writing && !atomic);
      });
}

Json GraphIndexer::index_chunks(const Json& elements, const Json&) {
  // A value that is not a list is logged as 0 chunks; index_elements then throws the TypeError.
  logger_.info("Indexing %d chunks.", Json::array({elements.is_array() ? elements.size() : 0}));
  return index_elements(elements, std::nullopt);
}

Json GraphIndexer::index_file_chunks(const Json& elements, const std::string& file_id, const Json&) {
  logger_.info("Indexing %d chunks for file_id=%s.",
               Json::array({elements.is_array() ? elements.size() : 0, file_id}));
  return index_elements(elements, file_id);
}

// Replaces one chunk: validate, delete the old subgraph, write the new one. The id is read from
// the input first so that the failure handler has it even when validation fails; it is "" if
// missing.
Json GraphIndexer::index_chunk(const Json& element_in, const Json&) {
  const std::string chunk_id = id_text(metadata_of(element_in), "chunk_id");
  Json element = element_in;
  bool deleted = false;
  return failure_as_result(
      [&] {
        Json& md = validate_and_parse(element);
        delete_existing_subgraphs({chunk_id});
        // Marks that the old subgraph is gone, so an unclassified failure from here on is reported
        // as a partial write.
        deleted = true;
        return upsert_chunk(chunk_id, md, vorn_core::kInfo);
      },
      [&](std::exception_ptr error) {
        // Regulation errors keep their own code here, even after the delete; the rest go through
        // classification.
        if (auto err = regulation_error(error)) {
          return attach_and_record(merged({{"success", false}, {"chunk_id", chunk_id}}, zero_write_counts()),
                                   *err);
        }
        Json r =
            build_failure_result(error, Code::INDEX_WRITE_FAILED, "Failed to index chunk", Json::array(),
                                 {{"stage", "indexer"}, {"operation", "index_chunk"}, {"chunkId", chunk_id}},
                                 deleted, {{"chunk_id", chunk_id}});
        return merged(r, zero_write_counts());
      });
}

// ---- deletes ---------------------------------------------------------------

Json GraphIndexer::delete_chunk(const std::string& chunk_id, const std::string& file_id, const Json&) {
  return failure_as_result(
      [&]() -> Json {
        GraphDeleteCounts c = deleter().delete_chunk_subgraph(chunk_id, index_name_);
        logger_.info("Deleted chunk_id=%s (%d nodes, %d edges).",
                     Json::array({chunk_id, c.nodes_deleted, c.edges_deleted}));
        return {{"success", true},
                {"error_message", ""},
                {"chunk_id", chunk_id},
                {"nodes_deleted", c.nodes_deleted},
                {"edges_deleted", c.edges_deleted},
                {"chunks_deleted", c.chunks_deleted}};
      },
      [&](std::exception_ptr error) {
        return build_failure_result(
            error, Code::INDEX_DELETE_FAILED, "Failed to delete chunk with chunk_id=%s",
            Json::array({chunk_id}),
            {{"stage", "indexer"}, {"operation", "delete_chunk"}, {"chunkId", chunk_id}, {"fileId", file_id}},
            false, merged({{"chunk_id", chunk_id}}, zero_delete_counts()));
      });
}

// Failures of the store come back as a result with success false, not as an exception, so a caller
// that must stop on failure has to check it, as delete_via_file_id does.
Json GraphIndexer::delete_file_chunks(const std::string& file_id, const Json&) {
  return failure_as_result(
      [&]() -> Json {
        GraphDeleteCounts c = deleter().delete_file_subgraph(file_id, index_name_);
        logger_.info("Deleted file_id=%s: removed %d chunk(s), %d nodes, %d edges.",
                     Json::array({file_id, c.chunks_deleted, c.nodes_deleted, c.edges_deleted}));
        return {{"success", true},
                {"error_message", ""},
                {"file_id", file_id},
                {"nodes_deleted", c.nodes_deleted},
                {"edges_deleted", c.edges_deleted},
                {"chunks_deleted", c.chunks_deleted}};
      },
      [&](std::exception_ptr error) {
        return build_failure_result(
            error, Code::INDEX_DELETE_FAILED, "Failed to delete file chunks for file_id=%s",
            Json::array({file_id}),
            {{"stage", "indexer"}, {"operation", "delete_file_chunks"}, {"fileId", file_id}}, false,
            merged({{"file_id", file_id}}, zero_delete_counts()));
      });
}

// ---- reads -----------------------------------------------------------------

void GraphIndexer::raise_read_failure(std::exception_ptr exc, const std::string& log_message,
                                      const Json& log_args, const Json& context) {
  // A regulation error is recorded and raised as it is.
  try {
    std::rethrow_exception(exc);
  } catch (IDRegulationBaseError& e) {
    id_regulation::record_id_regulation_failure(
        e, {.logger = &logger_, .exc_info = ExcInfo::of(id_regulation::caught_error(exc))});
    // A bare throw passes on the same error object with its full type, after it has been recorded
    // above.
    throw;
  } catch (...) {
  }
  // Reached for errors other than regulation errors, which are classified as a read failure,
  // recorded with the operation's message and raised in the new form.
  auto caught = id_regulation::caught_error(exc);
  auto [code, message] = id_regulation::classify_indexer_exception(caught, "read");
  auto err = id_regulation::make_id_regulation_error(code, message, {.context = context, .exc = caught});
  id_regulation::record_id_regulation_failure(
      *err,
      {.logger = &logger_, .detail = format_detail(log_message, log_args), .exc_info = ExcInfo::of(caught)});
  err->raise();
  // raise() does not come back; this tells the compiler that no path returns, which get_chunk's
  // failure lambda depends on, as it has no return statement.
  __builtin_unreachable();
}

// Returns null when the chunk cannot be delivered, and throws when the read itself fails. Callers
// must therefore handle both.
Json GraphIndexer::get_chunk(const std::string& chunk_id, const std::string& file_id, const Json&) {
  Json context = {
      {"stage", "indexer"}, {"operation", "get_chunk"}, {"chunkId", chunk_id}, {"fileId", file_id}};
  return failure_as_result(
      [&] {
        Json answer = reader().get_chunk(chunk_id, index_name_);
        if (answer.is_null()) {
          // The reader gives null both for an absent chunk and for one it finds no usable payload
          // on. The existence check separates the two, so the log shows a legacy chunk or a chunk
          // not found. Being an expected outcome, it is recorded at info level.
          bool exists = deleter().check_chunk_exists(chunk_id, index_name_);
          auto err = id_regulation::make_id_regulation_error(
              exists ? Code::INDEX_LEGACY_CHUNK : Code::INDEX_CHUNK_NOT_FOUND, std::nullopt,
              {.context = context});
          id_regulation::record_id_regulation_failure(*err, {.logger = &logger_, .level = vorn_core::kInfo});
        }
        return answer;
      },
      [&](std::exception_ptr error) -> Json {
        raise_read_failure(error, "Failed to fetch chunk_id=%s", Json::array({chunk_id}), context);
      });
}

Json GraphIndexer::get_file_chunks(const std::string& file_id, int64_t page, int64_t size, const Json&) {
  // These errors are thrown before the guarded part, so a bad argument is not recorded a second
  // time as a read failure.
  auto invalid = [&](Json ctx) {
    id_regulation::IndexInvalidArgumentError err(std::nullopt, {.context = ctx});
    id_regulation::record_id_regulation_failure(err, {.logger = &logger_});
    throw err;
  };
  // Has to come before the overflow test, which divides by size.
  if (size <= 0) invalid({{"reason", "size"}, {"size", size}});
  if (page < 0) invalid({{"reason", "page"}, {"page", page}});
  // A page whose first record lies past what an offset can hold.
  if (page > std::numeric_limits<int64_t>::max() / size) invalid({{"reason", "page"}, {"page", page}});
  Json answer = failure_as_result([&] { return reader().get_file_chunks(file_id, index_name_, page, size); },
                                  [&](std::exception_ptr error) -> Json {
                                    raise_read_failure(
                                        error, "Failed to fetch chunks for file_id=%s (page=%d, size=%d)",
                                        Json::array({file_id, page, size}),
                                        {{"stage", "indexer"},
                                         {"operation", "get_file_chunks"},
                                         {"fileId", file_id},
                                         {"page", page},
                                         {"size", size}});
                                  });
  const Json& pagination = answer["pagination"];
  if (pagination.contains("errors") && pagination["errors"].is_array()) {
    for (const Json& entry : pagination["errors"]) {
      // Entries are handled one at a time, so a malformed one is logged as an invalid payload and
      // the remaining ones are still recorded. The chunks that were read are returned either way.
      log_and_go_on(
          [&] {
            auto err = error_from_public_dict(entry);
            id_regulation::record_id_regulation_failure(*err,
                                                        {.logger = &logger_, .level = vorn_core::kWarning});
          },
          [&](std::exception_ptr error) {
            auto caught = id_regulation::caught_error(error);
            // Keeps the entry's reference id when it is a string, so the invalid payload error can
            // still be tied to the original one.
            std::optional<std::string> ref;
            if (entry.is_object() && entry.contains("referenceId") && entry["referenceId"].is_string()) {
              ref = entry["referenceId"].get<std::string>();
            }
            id_regulation::ErrorPayloadInvalidError err(std::nullopt,
                                                        {.reference_id = ref,
                                                         .context = {{"stage", "indexer"},
                                                                     {"operation", "get_file_chunks"},
                                                                     {"fileId", file_id},
                                                                     {"exceptionType", caught.type_name}},
                                                         .exc = caught});
            id_regulation::record_id_regulation_failure(err, {.logger = &logger_,
                                                              .level = vorn_core::kError,
                                                              .exc_info = ExcInfo::of(caught),
                                                              .force = true});
          });
    }
  }
  logger_.info(
      "Fetched %d/%d chunks for file_id=%s (page=%d, size=%d).",
      Json::array({answer["chunks"].size(), pagination.value("total_chunks", Json(0)), file_id, page, size}));
  return answer;
}

// Turns the public form of an error back into an error object with its code and reference id. It
// needs a string code that resolves and a referenceId; otherwise it throws
// ErrorPayloadInvalidError. Message, context and retryable are optional.
std::unique_ptr<IDRegulationBaseError> error_from_public_dict(const Json& payload) {
  std::optional<Code> code;
  std::string reference_id;
  if (payload.is_object() && payload.contains("code") && payload.contains("referenceId") &&
      payload["code"].is_string()) {
    // An unknown code leaves the payload invalid.
    code = failure_as_result(
        [&]() -> std::optional<Code> {
          return id_regulation::resolve_error_type(payload["code"].get<std::string>()).code;
        },
        [](std::exception_ptr) -> std::optional<Code> { return std::nullopt; });
    const Json& ref = payload["referenceId"];
    reference_id = ref.is_string() ? ref.get<std::string>() : dumps(ref);
  }
  if (!code) {
    throw id_regulation::ErrorPayloadInvalidError(
        std::nullopt, {.context = {{"stage", "indexer"}, {"operation", "rebuild_error_payload"}}});
  }
  std::optional<std::string> message;
  if (payload.contains("message") && !is_missing(payload["message"])) {
    message =
        payload["message"].is_string() ? payload["message"].get<std::string>() : dumps(payload["message"]);
  }
  // Stays unset when the payload says nothing or null, which differs from an explicit false. Other
  // values are read by truth, so 0 and "" give false and 1 gives true.
  std::optional<bool> retryable;
  if (payload.contains("retryable") && !payload["retryable"].is_null())
    retryable = !is_missing(payload["retryable"]);
  Json context =
      payload.contains("context") && payload["context"].is_object() ? payload["context"] : Json::object();
  return id_regulation::make_id_regulation_error(
      *code, message, {.reference_id = reference_id, .context = context, .retryable = retryable});
}

// ---- updates ---------------------------------------------------------------

Json GraphIndexer::update_chunk(const Json& element_in, const Json&) {
  const Json& md_in = metadata_of(element_in);
  const std::string chunk_id = id_text(md_in, "chunk_id");
  const std::string file_id = id_text(md_in, "file_id");
  const Json context = {
      {"stage", "indexer"}, {"operation", "update_chunk"}, {"chunkId", chunk_id}, {"fileId", file_id}};
  Json element = element_in;
  // What a failure becomes at each step: its code, and whether the old
  // subgraph is gone by then; while delete_chunk answers for itself, an
  // error passes as it is.
  Code failing = Code::INDEX_VALIDATION_FAILED;
  bool passing = false;
  bool after_delete = false;
  return failure_as_result(
      [&] {
        // metadata refers into the local element, which must therefore stay in place until the
        // upsert at the end.
        Json& metadata = validate_and_parse(element);
        // Only a chunk that is there is replaced: nothing is deleted for a missing one.
        failing = Code::INDEX_DELETE_FAILED;
        if (!deleter().check_chunk_exists(chunk_id, index_name_)) {
          return merged(
              build_known_failure_result(Code::INDEX_CHUNK_NOT_FOUND, context, {{"chunk_id", chunk_id}}),
              zero_write_counts());
        }
        passing = true;
        Json deleted = delete_chunk(chunk_id, file_id, Json::object());
        if (!deleted.value("success", false)) {
          // Rebuilds the result in this method's own shape, with write counts instead of delete
          // counts. The error object is carried over so its code and reference id stay those of
          // the failed delete.
          Json r = {{"success", false},
                    {"error_message", deleted.value("error_message", "")},
                    {"chunk_id", chunk_id}};
          if (deleted.contains("error")) r["error"] = deleted["error"];
          return merged(r, zero_write_counts());
        }
        // The chunk was there at the check but the delete removed none, so something else took it
        // away in between. Writing now would bring a deleted chunk back.
        if (deleted.value("chunks_deleted", 0) == 0) {
          return merged(
              build_known_failure_result(Code::INDEX_CHUNK_NOT_FOUND, context, {{"chunk_id", chunk_id}}),
              zero_write_counts());
        }
        // The three flags change together just before the write: from here a failure is handled by
        // this method again, defaults to a write error and is marked as following a delete.
        passing = false;
        failing = Code::INDEX_WRITE_FAILED;
        after_delete = true;
        return upsert_chunk(chunk_id, metadata, vorn_core::kInfo);
      },
      [&](std::exception_ptr error) {
        // Lets an error that escaped delete_chunk continue upwards instead of wrapping it a second
        // time.
        if (passing) std::rethrow_exception(error);
        return merged(
            build_failure_result(error, failing, "Failed to update chunk with chunk_id=%s",
                                 Json::array({chunk_id}), context, after_delete, {{"chunk_id", chunk_id}}),
            zero_write_counts());
      });
}

// Chooses between two routes. A patch without graph keys rewrites just the stored payload and
// leaves nodes and edges alone; one with graph keys merges into the stored metadata and replaces
// the chunk's subgraph through update_chunk.
Json GraphIndexer::update_chunk_metadata(const std::string& chunk_id, const std::string& file_id,
                                         const Json& patch, const Json&) {
  if (!patch.is_object()) throw TypeError("metadata must be a dict");
  if (std::none_of(GRAPH_METADATA_KEYS.begin(), GRAPH_METADATA_KEYS.end(),
                   [&](std::string_view key) { return patch.contains(std::string(key)); }))
    return patch_chunk_payload(chunk_id, file_id, patch);
  const Json context = {{"stage", "indexer"},
                        {"operation", "update_chunk_metadata"},
                        {"chunkId", chunk_id},
                        {"fileId", file_id}};
  Json current;
  // Needed because null is a valid answer for current: the flag, not the value, tells a failed
  // read from a chunk that was not delivered.
  bool read = false;
  Json failed = failure_as_result(
      [&] {
        current = reader().get_chunk(chunk_id, index_name_);
        read = true;
        return Json();
      },
      [&](std::exception_ptr error) {
        return merged(build_failure_result(error, Code::INDEX_READ_FAILED,
                                           "Failed to read chunk for metadata update chunk_id=%s",
                                           Json::array({chunk_id}), context, false, {{"chunk_id", chunk_id}}),
                      zero_write_counts());
      });
  if (!read) return failed;
  // The rebuild starts from the stored metadata, so keys the patch does not
  // name are kept; the patch wins where both name a key.
  Json metadata = current.is_object() && current.contains("metadata") && current["metadata"].is_object()
                      ? current["metadata"]
                      : Json::object();
  // The merge is one level deep: stored {"a": 1, "b": 2} with patch {"b": 3} gives {"a": 1, "b":
  // 3}, but a nested object in the patch replaces the stored one whole.
  for (const auto& [k, v] : patch.items()) metadata[k] = v;
  // Set after the patch is applied, so a chunk_id or file_id in the patch cannot redirect the
  // update to another chunk.
  metadata["chunk_id"] = chunk_id;
  metadata["file_id"] = file_id;
  Json element = {{"text", current.is_null() ? Json("uncategorized") : current.at("text")},
                  {"structure", current.is_null() ? Json("uncategorized") : current.at("structure")},
                  {"metadata", std::move(metadata)}};
  return update_chunk(element, Json::object());
}

// Refreshes the stored payload and order of a chunk without touching its edges or other nodes. It
// reads the payload, merges the patch and writes it back as separate store calls, so the match
// count at the end is what confirms that the chunk was still there.
Json GraphIndexer::patch_chunk_payload(const std::string& chunk_id, const std::string& file_id,
                                       const Json& patch) {
  const Json context = {{"stage", "indexer"},
                        {"operation", "update_chunk_metadata"},
                        {"chunkId", chunk_id},
                        {"fileId", file_id}};
  // The write counts are zero on success too, since a payload patch adds no nodes or edges.
  Json ok = merged({{"success", true}, {"error_message", ""}, {"chunk_id", chunk_id}}, zero_write_counts());
  return failure_as_result(
      [&] {
        Json current = reader().get_chunk(chunk_id, index_name_);
        if (current.is_null()) {
          bool exists = deleter().check_chunk_exists(chunk_id, index_name_);
          return merged(
              build_known_failure_result(exists ? Code::INDEX_LEGACY_CHUNK : Code::INDEX_CHUNK_NOT_FOUND,
                                         context, {{"chunk_id", chunk_id}}),
              zero_write_counts());
        }
        Json rest = Json::object();
        for (const auto& [k, v] : patch.items()) {
          // Identity keys in the patch are dropped without an error. If nothing else remains, the
          // call succeeds without writing, though the chunk must still exist to get this far.
          if (std::find(CHUNK_IDENTITY_METADATA_KEYS.begin(), CHUNK_IDENTITY_METADATA_KEYS.end(), k) ==
              CHUNK_IDENTITY_METADATA_KEYS.end())
            rest[k] = v;
        }
        if (rest.empty()) return ok;
        Json merged_md = current.contains("metadata") && current["metadata"].is_object() ? current["metadata"]
                                                                                         : Json::object();
        for (const auto& [k, v] : rest.items()) merged_md[k] = v;
        Json payload = {
            {"text", current.at("text")}, {"structure", current.at("structure")}, {"metadata", merged_md}};
        std::string text = serialize_payload(payload);
        // The order is worked out from the merged metadata, so a patch to chunk_index also updates
        // the order property and the two do not drift apart.
        int64_t matched =
            writer().patch_chunk_payload(chunk_id, index_name_, text, resolve_chunk_order(merged_md));
        // No match means the chunk went away after the read above, so the patch was not stored and
        // the caller is told the chunk was not found.
        if (matched == 0) {
          return merged(
              build_known_failure_result(Code::INDEX_CHUNK_NOT_FOUND, context, {{"chunk_id", chunk_id}}),
              zero_write_counts());
        }
        logger_.info("Refreshed retrievable payload for chunk_id=%s after metadata-only patch.",
                     Json::array({chunk_id}));
        return ok;
      },
      [&](std::exception_ptr error) {
        // Nothing is deleted on this route, so a failure is not reported as following a delete and
        // the old payload is still the one to expect.
        return merged(build_failure_result(error, Code::INDEX_WRITE_FAILED,
                                           "Failed to patch chunk payload for chunk_id=%s",
                                           Json::array({chunk_id}), context, false, {{"chunk_id", chunk_id}}),
                      zero_write_counts());
      });
}

}  // namespace vorn_tessary::indexer::graph::regulation
