/*
 * Maps a document's chunks to graph nodes and edges, one GraphAdditions per chunk in the same
 * order. `generate` takes JSON and merges the result into copies of the elements;
 * `generate_records` serves a caller that already holds a document. `map_records` checks the shape
 * of all chunks, then sends them one by one through `generate_one`, which turns a failure into an
 * error record of that chunk. The chunks share one SeenSets, so apart from chunk nodes and
 * MENTIONS edges, a node or edge is emitted by the first chunk that yields it, and chunk order
 * matters.
 */
#include "vorn_tessary/data_generator/regulation/id_regulation_graph_data_generator.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/data_generator/regulation/internal/graph_mapping.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::data_generator::regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using reg::IDRegulationErrorCode;
using reg::NodeLabel;
using reg::RelationType;
using Key = GraphKey;
using internal::amends_regulations_of;
using internal::Contribution;
using internal::DocumentScope;
using internal::edge;
using internal::front_matter_relation_edges;
using internal::graph_context;
using internal::handle_body;
using internal::handle_explanation;
using internal::id_list;
using internal::is_owned;
using internal::log_graph_regulation_error;
using internal::need;
using internal::node;
using internal::own;
using internal::process_concepts;
using internal::process_obligations;
using internal::properties;
using internal::regulation_node;
using internal::regulation_stub_nodes;
using internal::t_document;

// The document's seen node ids and edge keys. An owned edge's key holds the
// emitting chunk's id, so each chunk keeps its own copy.
struct SeenSets {
  std::unordered_set<std::string_view> nodes;  // texts kept by the document
  std::unordered_set<std::string_view> edges;
  // The current chunk's new keys, and room to build a key in.
  std::unordered_set<std::string_view> new_nodes;
  std::unordered_set<std::string_view> new_edges;
  // One buffer reused for node and edge keys, cleared before each is built. The sets must not view
  // it, so `first_time` stores a kept copy.
  std::string key;
};

// Appends the key text of `v` (GraphValue::key_text) to `key`.
void append_key(std::string& key, const GraphValue& v) {
  // The same tagging as key_text, but written into the caller's buffer, so an edge key of several
  // parts needs no string per text part.
  if (std::optional<std::string_view> t = v.text_of()) {
    key += 's';
    key += *t;
  } else {
    key += v.to_json().dump();
  }
}

// Joins source, type and target with a separator, so that a source R and a target P give `sR`, `s`
// plus the type, and `sP`. The labels of the two ends and the other properties have no part in it:
// edges that differ only there count as one, and the first is kept.
void edge_key(const GraphEdge& e, std::string& key) {
  key.clear();
  append_key(key, e.source);
  key += '\x1f';
  key += 's';
  key += reg::to_string(e.type);
  key += '\x1f';
  append_key(key, e.target);
  if (is_owned(e.type)) {
    // An owned edge must have its chunk_id property set before this is called. A missing one and a
    // null one both end in `null`, while a text id starts with `s`.
    const GraphValue* chunk_id = e.properties ? e.properties->find("chunk_id") : nullptr;
    key += '\x1f';
    if (chunk_id) {
      append_key(key, *chunk_id);
    } else {
      key += "null";
    }
  }
}

// True when `key` is neither seen in the document nor new in this chunk;
// it is then new in this chunk (its text kept by the document).
bool first_time(const std::unordered_set<std::string_view>& seen, std::unordered_set<std::string_view>& fresh,
                const std::string& key) {
  // `t_document` must be set by now, as it is used unchecked below. The copy is made only for a
  // new key, so repeats cost the document no storage.
  if (seen.count(key) || fresh.count(key)) return false;
  fresh.insert(t_document->keep_text(key));
  return true;
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  // `to` and `from` must be different vectors, since push_back may reallocate `to` during the
  // loop.
  for (T& item : from) to.push_back(std::move(item));
}

// One chunk's road. The ids it emits enter `seen` only once the whole chunk
// has been mapped: a chunk that fails part-way leaves the sets as they were.
GraphAdditions generate_one_inner(const vorn_core::Logger& logger, const GraphChunk& chunk, SeenSets& seen,
                                  GraphGenerationMeta& gen_meta) {
  // A chunk without a metadata key stops here, while null metadata passes this test and goes on to
  // the look-up of regulation_id; map_records lets both through.
  if (!chunk.metadata.present()) throw KeyError("metadata");
  const ChunkValue& reg_id = need(chunk, Key::regulation_id);
  const std::vector<std::string> amends_regulations = amends_regulations_of(chunk);
  const std::vector<std::string> revokes_regulations =
      id_list(chunk.get(Key::revokes_regulations), "revokes_regulations");
  // Falls back in steps: amends_regulation, then amends_regulation_id, then the list when it has
  // exactly one entry. With two entries and neither single key set, the id stays null, as nothing
  // says which of them is meant.
  GraphValue amends_reg_id;
  if (chunk.get(Key::amends_regulation).truthy()) {
    amends_reg_id = GraphValue(chunk.get(Key::amends_regulation));
  } else if (chunk.get(Key::amends_regulation_id).truthy()) {
    amends_reg_id = GraphValue(chunk.get(Key::amends_regulation_id));
  } else if (amends_regulations.size() == 1) {
    // The vector is local and the returned records outlive it, so the id goes through `own` and is
    // not viewed in place.
    amends_reg_id = own(amends_regulations.front());
  }
  const std::vector<std::string> legal_bases = id_list(chunk.get(Key::legal_bases), "legal_bases");

  std::vector<GraphNode> nodes;
  nodes.reserve(16);
  nodes.push_back(regulation_node(reg_id, chunk));
  std::vector<GraphEdge> edges = front_matter_relation_edges(reg_id, chunk, amends_regulations, amends_reg_id,
                                                             revokes_regulations, legal_bases);
  const ChunkValue& sub = chunk.get(Key::sub_chunk_index);
  // Absent and null are allowed. A boolean is not a number here, so `true` is rejected.
  if (!sub.is_none() && !sub.is_number()) throw TypeError("sub_chunk_index must be a number");
  // None, 0 and 1 count as the start of a section; 2, or a real such as 2.0, counts as a
  // continuation.
  const bool continuation = sub.kind == ChunkValue::Kind::integer
                                ? sub.integer > 1
                                : sub.kind == ChunkValue::Kind::real && sub.real > 1;
  const ChunkValue& section_type = need(chunk, Key::section_type);
  // Asked for only by the two branches below, so a continuation of a body, or a chunk of another
  // section type, may lack a text without failing.
  auto text = [&]() -> const ChunkValue& {
    if (!chunk.text.present()) throw KeyError("text");
    return chunk.text;
  };
  Contribution body;
  // A body continuation matches neither branch and leaves `body` as it was constructed. Concepts
  // and obligations are still processed further down for it.
  if (section_type.is_text("body") && !continuation) {
    body = handle_body(logger, reg_id, amends_reg_id, chunk, text(), gen_meta);
  } else if (section_type.is_text("explanation")) {
    body = handle_explanation(reg_id, amends_reg_id, chunk, text());
  }
  const std::optional<GraphValue> version_id = body.article_version_id;
  append(nodes, std::move(body.nodes));
  append(edges, std::move(body.edges));
  std::vector<GraphNode> concept_nodes, obligation_nodes;
  std::vector<GraphEdge> concept_edges, obligation_edges;
  process_concepts(chunk, version_id, gen_meta, concept_nodes, concept_edges);
  process_obligations(chunk, version_id, gen_meta, obligation_nodes, obligation_edges);
  append(nodes, std::move(concept_nodes));
  append(edges, std::move(concept_edges));
  append(nodes, std::move(obligation_nodes));
  append(edges, std::move(obligation_edges));

  const ChunkValue& chunk_id = chunk.get(Key::chunk_id);
  const ChunkValue& file_id = chunk.get(Key::file_id);
  // `set` replaces an entry already there, where `add` would leave two. This runs before the stub
  // nodes are appended, so those do not get this chunk's ids here.
  for (GraphNode& n : nodes) {
    n.properties.set("chunk_id", chunk_id);
    n.properties.set("file_id", file_id);
  }
  // Stubs come last, so when one has the same id as a full node of this chunk, the full node is
  // met first and kept.
  append(nodes, regulation_stub_nodes(reg_id, edges));
  std::vector<GraphEdge> mentions;
  if (!chunk_id.is_none()) {
    mentions.reserve(nodes.size());
    // Built from the whole list before duplicates are dropped: a chunk also mentions nodes that an
    // earlier chunk has emitted. The ids are copied here, before the nodes are moved out below.
    // Without a chunk id there is no source to link from.
    for (const GraphNode& n : nodes) {
      mentions.push_back(edge(RelationType::MENTIONS, chunk_id, n.id, NodeLabel::CHUNK, n.type));
    }
  }
  // Must come before `edge_key`, which reads this property to tell the copies of different chunks
  // apart.
  for (GraphEdge& e : edges) {
    if (!is_owned(e.type)) continue;
    if (!e.properties) e.properties.emplace();
    e.properties->set("chunk_id", chunk_id);
  }

  // Cleared at the start and not at the end, because a chunk that threw part-way may have left its
  // keys behind.
  seen.new_nodes.clear();
  seen.new_edges.clear();
  GraphAdditions out;
  out.nodes.reserve(nodes.size() + 1);
  for (GraphNode& n : nodes) {
    seen.key.clear();
    append_key(seen.key, n.id);
    // Nodes are told apart by id alone, not by label. If chunk 1 emits regulation R, chunk 2 emits
    // no node for R, but its edges and mentions may still point to it.
    if (first_time(seen.nodes, seen.new_nodes, seen.key)) out.nodes.push_back(std::move(n));
  }
  GraphProperties chunk_props = properties(3);
  chunk_props.add("id", chunk_id).add("chunk_id", chunk_id).add("file_id", file_id);
  // Added without a look at the seen sets, so each mapped chunk brings its own chunk node; the
  // extra place reserved above is for it. It is not in `nodes`, so no MENTIONS edge leads from the
  // chunk to itself.
  out.nodes.push_back(node(chunk_id, NodeLabel::CHUNK, std::move(chunk_props)));
  out.edges.reserve(edges.size() + mentions.size());
  for (GraphEdge& e : edges) {
    edge_key(e, seen.key);
    if (first_time(seen.edges, seen.new_edges, seen.key)) out.edges.push_back(std::move(e));
  }
  append(out.edges, std::move(mentions));
  if (!gen_meta.empty()) out.generation_meta = gen_meta.to_dict();
  // The chunk is mapped: its ids now belong to the document.
  seen.nodes.insert(seen.new_nodes.begin(), seen.new_nodes.end());
  // Nothing after the two merges can fail the chunk. Merged any earlier, the keys of a failed
  // chunk would stop later chunks from emitting nodes that were never put out.
  seen.edges.insert(seen.new_edges.begin(), seen.new_edges.end());
  return out;
}

GraphAdditions generate_one(const vorn_core::Logger& logger, const GraphChunk& chunk, SeenSets& seen) {
  // Declared outside the try, so that omissions counted before a throw are still in the record
  // returned for the failed chunk.
  GraphGenerationMeta gen_meta;
  // Read for the error context only.
  const ChunkValue& chunk_id = chunk.get(Key::chunk_id);
  const ChunkValue& file_id = chunk.get(Key::file_id);
  std::unique_ptr<reg::IDRegulationBaseError> error;
  reg::CaughtError caught;
  try {
    return generate_one_inner(logger, chunk, seen, gen_meta);
  } catch (const KeyError& e) {
    caught = reg::caught_error(std::current_exception());
    Json context = graph_context("generate_one");
    context["chunkId"] = chunk_id.to_json();
    context["fileId"] = file_id.to_json();
    // A missing key gets its own error type and is named in the context; other failures, such as
    // the TypeError for sub_chunk_index, go to the handler below.
    context["missingFields"] = Json::array({e.key()});
    context["exceptionType"] = "KeyError";
    error = std::make_unique<reg::GraphInvalidChunkMetadataError>(
        std::nullopt, reg::ErrorOptions{.context = std::move(context), .exc = caught});
  } catch (...) {
    caught = reg::caught_error(std::current_exception());
    // An interrupt is passed on and ends the whole run, where other exceptions cost just this
    // chunk.
    if (caught.is_interrupt) throw;
    Json context = graph_context("generate_one");
    context["chunkId"] = chunk_id.to_json();
    context["fileId"] = file_id.to_json();
    context["exceptionType"] = caught.type_name;
    error = std::make_unique<reg::GraphProcessingFailedError>(
        std::nullopt, reg::ErrorOptions{.context = std::move(context), .exc = caught});
  }
  log_graph_regulation_error(logger, *error, reg::ExcInfo::of(caught));
  gen_meta.add_error(*error);
  // Nodes and edges are left empty even if some had been built, so a failed chunk adds nothing but
  // its generation record.
  return GraphAdditions{{}, {}, gen_meta.to_dict()};
}

// "{'code': n, ...}" in first-met order.
std::string render_counts(const std::vector<std::pair<std::string, long long>>& counts) {
  // Two counts give `{'A': 2, 'B': 1}`, and no counts give `{}`.
  std::string out = "{";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i) out += ", ";
    out += repr_str(counts[i].first) + ": " + std::to_string(counts[i].second);
  }
  return out + "}";
}

// A list searched from the front, since a sorted map would lose the first-met order; the number of
// different codes is small enough for that.
void count(std::vector<std::pair<std::string, long long>>& counts, const std::string& code, long long n) {
  for (auto& [c, total] : counts) {
    if (c == code) {
      total += n;
      return;
    }
  }
  counts.emplace_back(code, n);
}

// `get` returns a reference, so its null must be an object that lives on after the call.
const Json& null_json() {
  static const Json kNull = nullptr;
  return kNull;
}

// Gives null both for a missing key and for an `m` that is no object, so callers can test the
// result's type straight away.
const Json& get(const Json& m, std::string_view key) {
  if (!m.is_object()) return null_json();
  auto it = m.find(key);
  return it == m.end() ? null_json() : *it;
}

}  // namespace

IDRegulationGraphDataGenerator::IDRegulationGraphDataGenerator(std::string class_name)
    : logger_(vorn_core::LoggerManager().get_logger(class_name)) {}

// The input is left unchanged. Entry i of the additions belongs to element i, which holds because
// map_records returns one record per chunk, also for failed or skipped ones.
Json IDRegulationGraphDataGenerator::generate(const Json& elements, const Json& /*options*/) {
  const Json additions = generate_additions(elements);
  Json out = Json::array();
  for (size_t i = 0; i < additions.size(); ++i) {
    Json copy = elements[i];
    Json meta = get(elements[i], "metadata").is_object() ? elements[i]["metadata"] : Json::object();
    // A key the metadata already has, such as `nodes` from an earlier run, is overwritten, while
    // its other keys stay.
    for (auto& [key, value] : additions[i].items()) meta[key] = value;
    copy["metadata"] = std::move(meta);
    out.push_back(std::move(copy));
  }
  return out;
}

Json IDRegulationGraphDataGenerator::generate_additions(const Json& elements,
                                                        const vorn_core::Logger* call_logger) const {
  // Lives to the end of the function, because the records view its values until to_json has copied
  // them.
  GraphDocument document = GraphDocument::from_json(elements);
  Json out = Json::array();
  for (const GraphAdditions& additions : generate_records(document, call_logger))
    out.push_back(additions.to_json());
  return out;
}

// The records point into `document`, even at slots inside its chunks, so while they are in use the
// document must live and its `chunks` must not grow or be reordered.
std::vector<GraphAdditions> IDRegulationGraphDataGenerator::generate_records(
    GraphDocument& document, const vorn_core::Logger* call_logger) const {
  const vorn_core::Logger& logger = call_logger != nullptr ? *call_logger : logger_;
  log_start(logger);
  bool mapped = false;
  std::vector<GraphAdditions> out = map_records(document, logger, mapped);
  // The summary is left out for an empty list and for a document skipped for want of a regulation
  // id.
  if (mapped) log_summary(out, logger);
  return out;
}

void IDRegulationGraphDataGenerator::log_start(const vorn_core::Logger& logger) const {
  logger.info("Starting IDRegulationGraphDataGenerator.");
}

// The parameter `logger_` hides the member of that name, so messages go to the logger chosen for
// this call. `mapped` turns true only after the loop over the chunks is done.
std::vector<GraphAdditions> IDRegulationGraphDataGenerator::map_records(GraphDocument& document,
                                                                        const vorn_core::Logger& logger_,
                                                                        bool& mapped) const {
  mapped = false;
  if (document.not_a_list) throw TypeError("elements must be a list, not " + *document.not_a_list);
  const std::vector<GraphChunk>& chunks = document.chunks;
  if (chunks.empty()) return {};
  // All chunks are checked before the first is mapped. A wrong shape throws and rejects the whole
  // call, unlike an error inside `generate_one`, which stays with its chunk.
  for (const GraphChunk& chunk : chunks) {
    if (!chunk.element.is_map()) {
      throw TypeError(std::string("elements must be dictionaries, found ") + chunk.element.type_name());
    }
    if (!chunk.metadata.is_none() && !chunk.metadata.is_map()) {
      throw TypeError(std::string("element metadata must be a dictionary, found ") +
                      chunk.metadata.type_name());
    }
  }
  std::vector<GraphAdditions> out;
  out.reserve(chunks.size());
  // The first chunk decides for the document. Without a regulation id there, the skip is logged
  // once and each chunk gets an empty record, which keeps the result aligned with the input.
  if (!chunks.front().get(Key::regulation_id).truthy()) {
    Json context = graph_context("generate");
    context["fileId"] = chunks.front().get(Key::file_id).to_json();
    reg::GraphSkipNoRegulationIdError error(std::nullopt, {.context = std::move(context)});
    log_graph_regulation_error(logger_, error);
    out.resize(chunks.size());
    return out;
  }
  // Shared by the whole loop, so that duplicates are found across chunks; its keys view texts kept
  // by `document`, which outlives it.
  SeenSets seen;
  DocumentScope scope(document);
  for (const GraphChunk& chunk : chunks) out.push_back(generate_one(logger_, chunk, seen));
  mapped = true;
  return out;
}

void IDRegulationGraphDataGenerator::log_summary(const std::vector<GraphAdditions>& out,
                                                 const vorn_core::Logger& logger_) const {
  std::vector<std::pair<std::string, long long>> omissions, errors;
  for (const GraphAdditions& additions : out) {
    const Json& record = additions.generation_meta;
    // The record is null for a chunk with nothing to report. `get` turns that into null, so the
    // record is indexed only once the list is known to be there.
    for (const Json& entry : get(record, "omissions").is_array() ? record["omissions"] : Json::array()) {
      const Json& n = get(entry, "count");
      // A count that is no integer adds 0, though its code is still listed in the summary.
      count(omissions, py_str(get(entry, "code")), n.is_number_integer() ? n.get<long long>() : 0);
    }
    for (const Json& entry : get(record, "errors").is_array() ? record["errors"] : Json::array()) {
      count(errors, py_str(get(entry, "code")), 1);
    }
  }
  logger_.info("Graph generation document summary: chunk_count=%d omission_counts=%s error_counts=%s",
               Json::array({out.size(), render_counts(omissions), render_counts(errors)}));
  logger_.info("Generated graph data for %d chunks.", Json::array({out.size()}));
}

}  // namespace vorn_tessary::data_generator::regulation
