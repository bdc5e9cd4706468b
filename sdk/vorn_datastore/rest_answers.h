// How the OpenSearch and Elasticsearch store reads the engines' answers:
// error answers as store errors, _bulk replies item by item, search replies
// as record text without building a tree of them, the index mapping's
// vector field and the server's task list. Nothing here sends anything.
//   rest::scan_hits("opensearch", reply, &total, [&](auto id, auto source, auto sort) { ... });
// Text that is no JSON raises StoreError "the <engine> server answered
// something that is not JSON".
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_datastore/store.h"
#include "vorn_tessary/base/http_client.h"

namespace vorn_datastore::rest {

// An answer of HTTP 400 or more as the store error it stands for:
// StoreNotFoundError for a missing index (404 index_not_found_exception),
// StoreError otherwise, "the <engine> server answered HTTP <status>" with
// the error's type and reason.
[[noreturn]] void raise_error_answer(const std::string& engine, const vorn_tessary::HttpResponse& answer);

// The JSON of an answer's body ({} for an empty one).
Json parse_reply(const std::string& engine, const std::string& text, long status);

// Whether a _bulk reply says "errors":false before its items (the engines
// write took, errors and other counts first), so that its items need no
// reading.
bool bulk_reply_clean(std::string_view reply);

// Raises StoreError "<n> of <records> records were not written; first
// '<id>': <type>: <reason>" when an item of a _bulk index reply failed.
void check_bulk_reply(const std::string& engine, const std::string& reply, size_t records);

// Each item's id and HTTP status of a _bulk reply, read item by item. An
// item refused for another reason than a version conflict (409) or a
// missing record (404) raises StoreError "'<id>' was refused: <type>:
// <reason>" with its status.
std::vector<std::pair<std::string, int>> bulk_statuses(const std::string& engine, const std::string& reply);

// The number of matches of a search's hits.total: its value when exact,
// -1 when only a bound or nothing was counted.
int64_t total_of(const Json& total);

// Calls f(_id, _source, sort) with the raw text of each hit of a search
// reply; `total`, when given, gets the number of matches the engine counted
// (-1 when it did not say).
using HitText = std::function<void(std::string_view id, std::string_view source, std::string_view sort)>;
void scan_hits(const std::string& engine, std::string_view reply, int64_t* total, const HitText& f);

// The record of a hit's source text: its id (the hit's _id when the source
// has none), its text and its metadata text.
StoredChunk stored_of(const std::string& engine, std::string_view hit_id, std::string_view source);

// The hits of a parsed search reply, moved out of it; `total`, when given,
// gets the number of matches as total_of counts it.
Json take_hits(Json& reply, int64_t* total);

// The record of a hit, moved out of it (the hit keeps its other keys).
Chunk chunk_of(Json& hit);

// How an index holds vectors: on Elasticsearch as a dense_vector field (an
// index made by this store), whose dimension is known once a vector was
// written; elsewhere, or in an index made before, only in the records'
// source.
struct VectorField {
  bool dense = false;
  int64_t dims = 0;
};
// The vector field of a _mapping/field/embedding reply.
VectorField vector_field_of(const Json& mapping);

// Whether a _tasks reply lists a task opened under `opaque_id`.
bool tasks_running(const Json& tasks, const std::string& opaque_id);

// The score a knn search gives (1 + dot for a dot product of 0 or more, 1 /
// (1 - dot) below) as the cosine of unit vectors, within [-1, 1].
double knn_cosine(double score);

}  // namespace vorn_datastore::rest
