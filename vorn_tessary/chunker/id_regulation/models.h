// The records of one regulation chunk: its clauses, its citations of the
// same regulation, its structural metadata and the chunk itself.
//   RegulationChunk chunk{text, document, metadata, /*sub_chunk_index=*/1};
// Plain values; they check nothing.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/parser/id_regulation/models.h"

namespace vorn_tessary::chunker::id_regulation {

// One numbered clause ("ayat") of an article: "2a" and its trimmed text.
struct ClauseData {
  std::string clause_number;
  std::string text;
  bool operator==(const ClauseData&) const = default;
};

// One citation of an article or clause of the same regulation; the type is
// always "intra".
struct CitationData {
  std::string citation_type = "intra";
  std::string raw;
  std::optional<std::string> article;
  std::optional<std::string> clause;
  std::optional<std::string> source_clause;
  bool operator==(const CitationData&) const = default;
};

// One entry of a chunk's "position": the coordinates and page number of a
// source element, as that element holds them (the elements outlive the
// chunks that point at them).
struct PositionRef {
  const Json* coordinates = nullptr;
  const Json* page_number = nullptr;
  bool operator==(const PositionRef&) const = default;
};

// The structural metadata of one chunk. Texts are the stored values (null
// for none); `operation` is an operation text or null.
struct ChunkArticleMetadata {
  Json chapter_number = nullptr;
  Json chapter_title = nullptr;
  Json part_number = nullptr;
  Json part_title = nullptr;
  Json paragraph_number = nullptr;
  Json paragraph_title = nullptr;
  Json subparagraph_number = nullptr;
  Json subparagraph_title = nullptr;
  Json article_number = nullptr;
  Json page = nullptr;
  std::vector<ClauseData> clauses;
  std::string section_type;
  Json amendment_item_number = nullptr;
  Json operation = nullptr;
  Json target_article_number = nullptr;
  Json amendment_group_level = nullptr;
  Json amendment_group_number = nullptr;
  Json amendment_group_title = nullptr;
  Json amendment_group_parent_chapter_number = nullptr;
  Json amendment_group_parent_part_number = nullptr;
  Json amendment_group_parent_paragraph_number = nullptr;
  Json amends_regulation_id = nullptr;
  Json annex_number = nullptr;
  std::vector<CitationData> citations;
  std::vector<PositionRef> position;
  bool operator==(const ChunkArticleMetadata&) const = default;
};

// One chunk or sub-chunk. `regulation_metadata` is shared by every chunk of
// a document; `sub_chunk_index` is 1, 2, ... for the pieces of a split
// group and none for a group that gave one chunk.
struct RegulationChunk {
  std::string text;
  const parser::id_regulation::IDRegulationParserMetadata* regulation_metadata = nullptr;
  ChunkArticleMetadata metadata;
  std::optional<int> sub_chunk_index;
};

}  // namespace vorn_tessary::chunker::id_regulation
