// What the OpenSearch and Elasticsearch store sends: the flattened copy of
// each record's metadata and the filters on it, the lines of _bulk bodies,
// the index mapping and the bodies of searches. Each function only builds
// text or values; nothing here sends anything.
//   std::string body;
//   rest::append_index_record(chunk, nullptr, "", "opensearch", body);
//   Json q = rest::query_of(Filter::eq("metadata.file_id", "f1"));
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_datastore/store.h"

namespace vorn_datastore::rest {

// Pages deeper than this are walked with search_after, as the engines refuse
// from + size beyond their result window.
inline constexpr int64_t kResultWindow = 10000;
// The field that marks the records of one replace (never read back).
inline constexpr const char* kMarkField = "vt_replace_mark";

// Every metadata value is also written to one keyword field, as a term of
// its key path and its value, so that a filter on any metadata key finds it
// without a mapping per key (a flattened copy, as the engines' flattened
// field types hold one, in one term per value and without doc values).
// Equal values share one term: "s:" and the text for a string; "n:" and
// one spelling for a number or boolean (1, 1.0 and true are equal, as in the
// embedded store); "j:" and the JSON text for a list; "o:" marks an object,
// whose keys get terms of their own. Keys that no filter path can name
// (empty, or holding a dot or NUL) and null values are left out: a filter
// on null finds a record without the key.
inline constexpr const char* kFlatField = "vt_metadata";
// Between a term's key path and its value.
inline constexpr char kPathEnd = '\0';
// Longer values are held as their digest ("h:" and the SHA-256 of the
// term): engines refuse terms beyond 32,766 bytes.
inline constexpr size_t kMaxKeyword = 1024;
// Longer key paths are left out of the copy.
inline constexpr size_t kMaxFlatPath = 4096;

// The keyword that stands for `v` in the flattened copy and in filters on
// it; "" for null.
std::string flat_keyword(const Json& v);

// Appends the copy field of a record with `metadata`:
// ,"vt_metadata":["<path>\0<keyword>", ...].
void append_flat_copy(const Json& metadata, std::string& out);
// The same for metadata held as compact JSON text of an object: the same
// terms in the same order, each value read from its own text.
void append_flat_copy_text(std::string_view metadata_json, std::string& out);

// The engine query of a store filter (none: every record). The file and
// chunk ids are keyword fields and the order a number field; other metadata
// keys (and mapped keys holding values of another kind) are looked up in the
// flattened copy. Raises ValueError for a field other than "id", "content"
// or "metadata.<key>" and for an object as a metadata value.
Json query_of(const Filter& f);
Json query_of(const std::optional<Filter>& f);

// A store field as the engines name it (an order_by field); ValueError for
// a path the store refuses.
std::string es_field(const std::string& field);

// Appends the two lines of an _bulk body that index `c` (its id, content,
// metadata and the metadata's flattened copy), with `vector` unless null
// and the replace `mark` unless empty. Raises ValueError for an empty id,
// and as check_storable for metadata that is not stored text already.
void append_index_record(const Chunk& c, const Vector* vector, const std::string& mark,
                         const std::string& engine, std::string& body);

// Appends the record's vector field. Elasticsearch indexes it for knn
// under the inner product, so it gets the vector scaled to unit length
// (cosine similarity keeps its value; a zero vector stays zero); a value
// that is not finite is written null.
void append_vector(const Vector& v, const std::string& engine, std::string& body);

// Appends the action line of an _bulk `action` ("index", "delete") on the
// record of a search `hit` of `index`, under the engine's optimistic
// concurrency control (its _seq_no and _primary_term).
void append_versioned(const std::string& index, const char* action, const Json& hit, std::string& body);

// The _bulk body that writes `records` back (each its id and its source as
// JSON text) as they were.
std::string restore_body(const std::vector<std::pair<std::string, std::string>>& records);

// The index's mapping: keyword ids, text content, the order as a number,
// the generation mark, the terms of the metadata copy (kept in _source
// too, as leaving a field out of it costs the engine a rewrite of every
// record; reads leave it out) and, on Elasticsearch, the vector as a
// dense_vector for knn search of `dims` dimensions (0: fixed by the first
// vector written).
Json mapping_properties(const std::string& engine, int64_t dims);

// What reads ask of the records' source. Elasticsearch leaves the vector
// and the metadata copy out; OpenSearch sends the source whole (what is
// not read is skipped), as it rebuilds a filtered source from an unordered
// map and so would change the order of the metadata's keys.
Json source_filter(const std::string& engine);

// The search of the `limit` best matches of the words of `query`.
Json text_search_body(const std::string& query, const std::optional<Filter>& filters, int64_t limit,
                      const std::string& engine);

// Cosine similarity over the vectors in the records' source, as a script
// (scores must not be negative): 2 + cosine for a record with a vector of
// the query's dimension (a zero vector, or a zero query, scores cosine 0 as
// in the embedded store), 0 for the others, which min_score leaves out.
Json script_score_body(const Vector& q, int64_t k, const std::optional<Filter>& filters,
                       const std::string& engine);

// The engine's bound on k and on the candidates per shard of a knn search.
inline constexpr int64_t kMaxK = 10000;
// knn over the dense_vector field, which holds unit vectors: the query
// scaled to unit length (a zero query stays zero), at most kMaxK neighbours.
Json knn_body(const Vector& q, int64_t k, const std::optional<Filter>& filters, const std::string& engine);

}  // namespace vorn_datastore::rest
