// The stateless primitives of the regulation structure parser: the document
// metadata writer, page boilerplate and running furniture, content texts and
// structure anchors, pre-splitters, annex, article, elucidation and
// enactment matchers, amendment directive and container reading, and the
// list markers and list-run finders.
//   Json elements = presplit_at_article_boundaries(loaded);
//   elements = presplit_at_annex_headings(elements);
//   elements = mark_repeated_page_furniture(elements);
// The parser itself walks a WalkList (walk_list.h); the operations on element
// maps serve callers that hold maps. Element maps are JSON objects with
// "text", "structure" and "metadata"; no operation changes its arguments or
// raises for a text. All are pure and may run on any number of threads (they
// record nothing).
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/parser/id_regulation/element_facts.h"
#include "vorn_tessary/parser/id_regulation/models.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::parser::id_regulation {

using vorn_tessary::id_regulation::AmendmentGroupLevel;
using vorn_tessary::id_regulation::AmendmentOperation;

// ---------------------------------------------------------------------------
// Document metadata.

// The fifteen document-level entries of a record, every key present, dates as
// ISO text, in field order.
Json build_document_metadata(const IDRegulationParserMetadata& regulation_metadata);

// ---------------------------------------------------------------------------
// Elements as JSON maps.

// A new element for one piece of `element`: its own metadata map, the piece as text.
Json piece_element(const Json& element, std::string text);
// What the walks read of a JSON element.
ElementFacts read_element_facts(const Json& element);

// ---------------------------------------------------------------------------
// Page boilerplate.

// True when the whole text, white space collapsed, is a page number, the
// masthead, a scanner watermark, a print-control stamp or a next-page catchword.
bool is_page_boilerplate(std::string_view text);
// The running-furniture flag, else the text test.
bool is_page_boilerplate_element(const Json& element);
// The output copy of a boilerplate element: tagged "unknown", structural keys
// without value, the document metadata added, the furniture flag removed.
Json build_page_boilerplate_element(const Json& element, const Json& document_metadata);
// True for a subparagraph match whose inline remainder holds no letter or digit.
bool is_page_foot_catchword(const re::Match& subparagraph_match);

// ---------------------------------------------------------------------------
// Page position, the densest band and running furniture.

struct PagePosition {
  long long page;
  double top;
  double bottom;
  bool operator==(const PagePosition&) const = default;
};

struct Occurrence {
  long long page;
  double top;
  size_t index;
  bool operator==(const Occurrence&) const = default;
};

// An integer, integral real or numeric text as a page number; none otherwise.
std::optional<long long> coerce_to_page_number(const Json& maybe_number);
// (page, top, bottom) from "page_number" and four numeric "coordinates".
std::optional<PagePosition> read_element_page_position(const Json& element);
// The occurrences, sorted by top, of the band at most `tolerance` tall that
// spans the most distinct pages (the first such band in the sweep).
std::vector<Occurrence> find_densest_page_band(std::vector<Occurrence> occurrences, double tolerance);
// "image:WxH" or "text:<folded lower-case text>", or none.
std::optional<std::string> build_page_furniture_key(const Json& element);

// What the running-furniture marker reads of one element.
struct FurnitureFacts {
  std::string_view text;
  // The metadata "page_number" as coerce_to_page_number reads it.
  std::optional<long long> page;
  // The metadata "coordinates" when they are four numbers, else none.
  std::optional<std::array<double, 4>> coordinates;

  // The facts of a text and the metadata values (null when missing).
  static FurnitureFacts read(std::string_view text, const Json& page_number, const Json& coordinates);
};
// Four numbers as [left, right, bottom, top]; none for anything else.
std::optional<std::array<double, 4>> read_coordinates(const Json& coordinates);
// Indexes of the elements that are running headers and footers.
std::set<size_t> find_repeated_page_furniture(std::span<const FurnitureFacts> elements);
// The elements with running headers and footers flagged (copies at flagged
// positions only); the same list when nothing is flagged.
Json mark_repeated_page_furniture(const Json& elements);

// ---------------------------------------------------------------------------
// Content texts and structure anchors.

// The stripped texts of the content elements, position for position.
std::vector<std::string> collect_content_texts(const Json& elements);
size_t count_structural_anchors(const Json& elements);
bool has_structure(const Json& elements, std::string_view structure);

// ---------------------------------------------------------------------------
// Pre-splitting.

// The pieces one element's text splits into, or none when it stays whole.
std::optional<std::vector<std::string>> article_boundary_pieces(std::string_view text);
std::optional<std::vector<std::string>> memorandum_sub_point_pieces(std::string_view text);

// One element per article header at a line start, and a merged heading line
// ("BAB II KETENTUAN UMUM Pasal 3 ...") split into the heading and the
// article from its header to the end of the text.
Json presplit_at_article_boundaries(const Json& elements);
// Fused memorandum sub-points ("...; dan b. ...") split at each seam.
Json presplit_official_memorandum_inline_sub_points(const Json& elements);

// ---------------------------------------------------------------------------
// Annex headings.

// The bare, reference or (with `allow_loose`) loose heading match of the text
// or of the text without its leading page number.
std::optional<re::Match> match_annex_heading(std::string_view text, bool allow_loose = false);
using BodyHeaderPredicate = std::function<bool(std::string_view)>;
bool should_allow_loose_annex_heading(bool annex_reached, bool past_body,
                                      std::span<const std::string> following_texts,
                                      const BodyHeaderPredicate& is_body_header);
bool has_later_body_header(std::span<const std::string> following_texts,
                           const BodyHeaderPredicate& is_body_header);
// The text split around every bare upper-case LAMPIRAN heading line; [text]
// when nothing splits.
std::vector<std::string> split_text_at_bare_annex_heading(std::string_view text);
// The pieces of split_text_at_bare_annex_heading, or none when it keeps the text whole.
std::optional<std::vector<std::string>> annex_heading_pieces(std::string_view text);
Json presplit_at_annex_headings(const Json& elements);

// ---------------------------------------------------------------------------
// Article, elucidation and enactment-tail matchers.

std::optional<re::Match> match_article_header(std::string_view text);
bool is_regulation_article_header(std::string_view text);
// The article number, or "ROMAN-N" for "Pasal <roman> Angka <N>".
std::optional<std::string> match_explanation_article(std::string_view text);
std::optional<long long> match_explanation_angka_number(std::string_view text);
bool is_explanation_angka_catchword(long long item_number, std::span<const std::string> following_texts);
bool is_amendment_explanation_item_boundary(std::string_view text);
bool is_explanation_page_chrome(std::string_view text);
bool is_enactment_tail_start(std::string_view text);

// ---------------------------------------------------------------------------
// Amendment directives, containers and group headers.

std::optional<re::Match> match_amendment_directive(std::string_view text);
std::pair<std::optional<AmendmentOperation>, std::optional<re::Match>> resolve_amendment_operation(
    std::string_view text, const std::optional<re::Match>& verb_match = std::nullopt);
std::optional<std::string> extract_amendment_target(
    std::string_view directive_text, std::optional<AmendmentOperation> operation,
    const std::optional<re::Match>& verb_match = std::nullopt);
std::pair<std::set<std::string>, bool> read_directive_scope(
    std::string_view directive_text, std::optional<AmendmentOperation> operation,
    const std::optional<re::Match>& verb_match = std::nullopt);
std::pair<AmendmentGroupLevel, std::optional<std::string>> parse_group_reference(const re::Match& match);
bool is_tetap_only(std::string_view text);
std::optional<std::string> num_to_str(std::optional<long long> value);

struct AmendmentGroupTarget {
  AmendmentGroupLevel level;
  std::string number;
  std::optional<std::string> parent_chapter_number;
  std::optional<std::string> parent_part_number;
  std::optional<std::string> parent_paragraph_number;
  bool operator==(const AmendmentGroupTarget&) const = default;
};

// The citation of the regulation an omnibus container sentence amends.
std::optional<std::string> match_amendment_container(std::string_view text);
// (level, number, inline title) of a quoted BAB/Bagian/Paragraf/Subparagraf heading.
std::optional<std::tuple<AmendmentGroupLevel, std::optional<std::string>, std::optional<std::string>>>
match_amendment_group_header(std::string_view text);
std::optional<AmendmentGroupTarget> extract_amendment_group_subject(std::string_view directive_text);

// ---------------------------------------------------------------------------
// List markers and list runs.

using MarkerReader = std::function<std::optional<long long>(std::string_view)>;
std::optional<long long> read_point_marker(std::string_view text);
std::optional<long long> read_ordinal_marker(std::string_view text);
size_t find_list_body_end(std::span<const std::string> texts);
size_t find_preamble_block_end(std::span<const std::string> texts);
// Content index of the first marker of the longest ascending run in the body
// window, when it counts at least MIN_LIST_RUN markers.
std::optional<size_t> find_longest_marker_run(std::span<const std::string> texts,
                                              const MarkerReader& read_marker);
// The marker kind ("ordinal" or "point") a legislation type prefers.
std::optional<std::string_view> preferred_marker_kind(std::string_view legislation_type);

}  // namespace vorn_tessary::parser::id_regulation
