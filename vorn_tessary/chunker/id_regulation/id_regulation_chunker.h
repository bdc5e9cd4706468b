// IDRegulationChunker: the tagged elements of one Indonesian regulation
// become one chunk per article group (article, amendment item, elucidated
// article, annex, front matter), split on element boundaries when a group's
// text is longer than `max_chunk_chars`, with the full regulation metadata,
// the chunk's place in the hierarchy, its clauses and its citations of the
// same regulation, under ids "{file_id}-IDRegulationChunker-{regulation_id}-
// {article}-{version_tag}-{index}".
//   IDRegulationChunker chunker;
//   Json errors = Json::array();
//   Json chunks = chunker.chunk(parsed_elements, {{"file_id", "f1"}}, &errors);
// Document problems are not raised: each is recorded once as a coded
// regulation failure, appended to the caller's collector, and the result is
// empty (all chunks or none). An instance may be shared between threads.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/chunker/base_chunker.h"
#include "vorn_tessary/chunker/id_regulation/grouper/utils.h"
#include "vorn_tessary/chunker/id_regulation/models.h"
#include "vorn_tessary/chunker/text_splitter.h"
#include "vorn_tessary/component/component.h"

namespace vorn_tessary::chunker::id_regulation {

inline constexpr int64_t DEFAULT_MAX_CHUNK_CHARS = 10000;
inline constexpr int64_t OVERSIZE_CHUNK_OVERLAP = 360;
// The separators of the splitter that cuts an oversized chunk, tried in order.
inline constexpr std::array<std::string_view, 9> OVERSIZE_SPLIT_SEPARATORS = {"\n#", "\n\n", "\n", ". ", "! ",
                                                                              "? ",  ", ",   " ",  ""};
// The first element's metadata keys the chunks' document metadata needs.
inline constexpr std::array<std::string_view, 3> REQUIRED_BASE_METADATA_FIELDS = {"source", "source_type",
                                                                                  "loaded_datetime"};
// Chunks of these section types get neither clauses nor citations.
inline constexpr std::array<RegulationStructure, 2> SECTION_TYPES_WITHOUT_OWN_STRUCTURE = {
    RegulationStructure::ANNEX, RegulationStructure::EXPLANATION};
// A split group of these section types reads the clauses and citations of
// its first sub-chunk from the whole group's text.
inline constexpr std::array<RegulationStructure, 1> SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE = {
    RegulationStructure::BODY};

// The keys each chunk's metadata holds after the document's, in order.
inline constexpr std::array<std::string_view, 27> CHUNK_METADATA_KEYS = {"chapter",
                                                                         "chapter_title",
                                                                         "part",
                                                                         "part_title",
                                                                         "paragraph",
                                                                         "paragraph_title",
                                                                         "subparagraph",
                                                                         "subparagraph_title",
                                                                         "article",
                                                                         "section_type",
                                                                         "clauses",
                                                                         "citations",
                                                                         "page",
                                                                         "position",
                                                                         "amendment_item_number",
                                                                         "operation",
                                                                         "target_article",
                                                                         "amendment_group_level",
                                                                         "amendment_group_number",
                                                                         "amendment_group_title",
                                                                         "amendment_group_parent_chapter",
                                                                         "amendment_group_parent_part",
                                                                         "amendment_group_parent_paragraph",
                                                                         "annex_number",
                                                                         "chunk_index",
                                                                         "sub_chunk_index",
                                                                         "order"};

// One chunk before it becomes an element dictionary: its text, its own
// metadata values and the two document keys it sets.
struct ChunkRecord {
  std::string text;
  std::string chunk_id;
  Json amends_regulation;
  // As CHUNK_METADATA_KEYS, but null under "clauses", "citations" and
  // "position": their values are the three lists below.
  std::array<Json, CHUNK_METADATA_KEYS.size()> values;
  std::vector<ClauseData> clauses;
  std::vector<CitationData> citations;
  std::vector<PositionRef> position;  // points into the document's elements
};

// Where CHUNK_METADATA_KEYS holds the three keys whose values are lists of
// records.
inline constexpr size_t CLAUSES_INDEX = 10;
inline constexpr size_t CITATIONS_INDEX = 11;
inline constexpr size_t POSITION_INDEX = 13;
static_assert(CHUNK_METADATA_KEYS[CLAUSES_INDEX] == "clauses" &&
              CHUNK_METADATA_KEYS[CITATIONS_INDEX] == "citations" &&
              CHUNK_METADATA_KEYS[POSITION_INDEX] == "position");

// One document's elements as the chunker reads them: each element's text
// and metadata values, and the first element whole (its metadata gives the
// document's and the chunks' base metadata).
struct RegulationDocument {
  RegulationElements elements;
  Json first;  // the first element dictionary; null for an empty list

  // From a JSON array of element dictionaries.
  static RegulationDocument from_json(const Json& elements);
};

// The chunks of one call; they point into the call's elements, which must
// outlive them. A chunk's metadata is `document_metadata` (its
// keys in order, "chunk_id" and "amends_regulation" set to the chunk's),
// then CHUNK_METADATA_KEYS with the chunk's values (a key the document
// already holds is set in place). No chunks: the call's result is empty.
struct ChunkedDocument {
  Json document_metadata;
  std::vector<ChunkRecord> chunks;
  // The elements the chunks point into, when the chunker read them itself.
  std::shared_ptr<const RegulationDocument> elements;

  // The element dictionaries {"text", "structure": "paragraph", "metadata"};
  // the records' values are moved out.
  Json to_elements() &&;
};

class IDRegulationChunker : public BaseChunker, public Component {
 public:
  // Raises InvalidConfigError for a limit below 1.
  explicit IDRegulationChunker(int64_t max_chunk_chars = DEFAULT_MAX_CHUNK_CHARS);
  // The records' form converts through the maps' form below.
  using BaseChunker::chunk;

  // Options: "file_id" (text; absent or null: the SHA-256 of the element
  // texts joined by line feeds). Every failure recorded during the call is
  // appended to `chunking_errors` (a JSON array) as its public dictionary
  // when it is given. Raises TypeError only when `elements` is neither a
  // list nor null or holds something other than element dictionaries.
  Json chunk(const Json& elements, const Json& options) override;
  Json chunk(const Json& elements, const Json& options, Json* chunking_errors);
  // The same chunks as records, for a caller that builds its own values
  // from them (the Python binding); they keep the elements they point into.
  ChunkedDocument chunk_records(const Json& elements, const Json& options, Json* chunking_errors);
  // The same over a document read already (the Python edge reads the
  // caller's dictionaries straight into one), which must outlive the
  // records.
  ChunkedDocument chunk_records(const RegulationDocument& document, const Json& options,
                                Json* chunking_errors);

  int64_t max_chunk_chars() const { return max_chunk_chars_; }
  std::string class_name() const override { return "IDRegulationChunker"; }

  // The element slices of one group: a single slice holding every element
  // when the joined text fits, else slices of whole elements, an element
  // longer than the limit cut into pieces (copies kept in `pieces`).
  std::vector<ElementList> accumulate_group_subchunks(
      const ElementList& elements, std::vector<std::unique_ptr<RegulationElement>>& pieces) const;
  // The chunks of the groups, in order.
  std::vector<RegulationChunk> build_chunks(
      const std::vector<ArticleGroup>& groups,
      const parser::id_regulation::IDRegulationParserMetadata& regulation_metadata) const;

 private:
  const RecursiveCharacterTextSplitter& oversize_splitter() const;

  int64_t max_chunk_chars_;
  mutable std::once_flag splitter_once_;
  mutable std::unique_ptr<RecursiveCharacterTextSplitter> oversize_splitter_;
};

// "front_matter", "annex", "explanation", "closing" or "body".
std::string resolve_section_type(const ArticleGroup& group);

// Clauses and citations of a chunk text; none for annex and elucidation
// text; a first citation that only repeats the article's own header dropped.
std::pair<std::vector<ClauseData>, std::vector<CitationData>> derive_clauses_and_citations(
    std::string_view text, std::string_view section_type, const Json& article_number);

}  // namespace vorn_tessary::chunker::id_regulation
