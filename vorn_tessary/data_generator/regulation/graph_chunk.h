// The chunks the graph data generator reads, as records: each chunk's text
// and the metadata values the mapping reads, in fixed slots. Values are
// views: texts point into storage that outlives the document (the caller's
// own string objects, or texts the document keeps), nested lists and maps
// live in the document's arena. Each value may carry the caller's own
// object (`origin`), which the host hands back as it is where the mapping
// copies a value unchanged.
//   GraphDocument doc = GraphDocument::from_json(chunks);
//   const ChunkValue& id = doc.chunks[0].get(GraphKey::regulation_id);
#pragma once
#include <array>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::data_generator::regulation {

struct ChunkEntry;

// One value of a chunk. `absent` marks a key the chunk does not have; the
// mapping reads it as none where the key is optional.
struct ChunkValue {
  enum class Kind : unsigned char { absent, null, boolean, integer, real, text, list, map, other };
  Kind kind = Kind::absent;
  bool boolean = false;
  long long integer = 0;
  double real = 0;
  std::string_view text;
  std::span<const ChunkValue> items;    // a list's
  std::span<const ChunkEntry> entries;  // a map's, in order
  const Json* json = nullptr;           // `other`: a value of no shape above
  const void* origin = nullptr;         // the caller's own object, when read from one

  bool present() const { return kind != Kind::absent; }
  // null or absent
  bool is_none() const { return kind == Kind::absent || kind == Kind::null; }
  bool is_text() const { return kind == Kind::text; }
  bool is_number() const { return kind == Kind::integer || kind == Kind::real; }
  bool is_map() const { return kind == Kind::map; }
  bool is_list() const { return kind == Kind::list; }
  bool is_text(std::string_view s) const { return kind == Kind::text && text == s; }
  // The entry under `key` of a map; an absent value otherwise.
  const ChunkValue& get(std::string_view key) const;
  // Python's truth of the value (absent: false).
  bool truthy() const;
  // str(value) as Python writes it ("None" for none).
  std::string str() const;
  // The value as JSON (absent: null).
  Json to_json() const;
  // Python's type name of the value.
  const char* type_name() const;
  // A text that tells values apart: a text as itself, any other value as
  // its JSON form (which never looks like a plain text).
  std::string key_text() const;
};

struct ChunkEntry {
  std::string_view key;
  ChunkValue value;
};

// The metadata keys the mapping reads, one slot each.
enum class GraphKey : unsigned char {
  regulation_id,
  amends_regulations,
  amends_regulation,
  amends_regulation_id,
  revokes_regulations,
  legal_bases,
  sub_chunk_index,
  section_type,
  chunk_id,
  file_id,
  chunk_index,
  operation,
  article,
  target_article,
  amendment_group_level,
  version_tag,
  effective_date,
  clauses,
  citations,
  chapter,
  chapter_title,
  part,
  part_title,
  paragraph,
  paragraph_title,
  subparagraph,
  subparagraph_title,
  legislation_type,
  legislation_sub_type,
  regulation_title,
  regulation_year,
  issue_date,
  is_amendment,
  extractions,
  count
};
inline constexpr size_t kGraphKeys = static_cast<size_t>(GraphKey::count);
// The metadata key text of each slot.
extern const std::array<std::string_view, kGraphKeys> kGraphKeyNames;

struct GraphChunk {
  // The element itself when it is not a map (its type is reported), else a
  // `map` whose own entries stay empty.
  ChunkValue element;
  ChunkValue text;
  // The metadata when it is not a map (absent when the element has none);
  // a `map` when the slots hold its values.
  ChunkValue metadata;
  std::array<ChunkValue, kGraphKeys> slots;

  const ChunkValue& get(GraphKey key) const { return slots[static_cast<size_t>(key)]; }
  ChunkValue& at(GraphKey key) { return slots[static_cast<size_t>(key)]; }
};

class GraphDocument {
 public:
  GraphDocument();
  ~GraphDocument();
  GraphDocument(const GraphDocument&) = delete;
  GraphDocument& operator=(const GraphDocument&) = delete;
  GraphDocument(GraphDocument&&) noexcept;
  GraphDocument& operator=(GraphDocument&&) noexcept;

  // A document read from a JSON list of chunk dictionaries; its values
  // view `elements`, which must outlive the document.
  static GraphDocument from_json(const Json& elements);

  // The chunks, in order. `not_a_list` names the type of an input that was
  // no list (and no null), which generation rejects.
  std::vector<GraphChunk> chunks;
  std::optional<std::string> not_a_list;

  // Reads a JSON list of chunk dictionaries (or notes what else it is);
  // `elements` must outlive the document.
  void read_list(const Json& elements);
  // A chunk read from a JSON value, which must outlive the document.
  GraphChunk& add_json(const Json& element);
  // The value of `v`, nested values read too; `v` must outlive the document
  // (keep() it first when it would not).
  ChunkValue read(const Json& v);
  const Json& keep(Json v);
  // A copy of `text` kept by the document.
  std::string_view keep_text(std::string_view text);
  // Room for `n` values or entries, in the document's arena.
  std::span<ChunkValue> values(size_t n);
  std::span<ChunkEntry> entries(size_t n);

 private:
  std::unique_ptr<std::pmr::monotonic_buffer_resource> arena_;
  std::vector<std::unique_ptr<Json>> kept_;
};

}  // namespace vorn_tessary::data_generator::regulation
