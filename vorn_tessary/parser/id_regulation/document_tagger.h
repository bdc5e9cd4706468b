// The tagging walks of the regulation structure parser, one per document
// family: the BAB/Pasal hierarchy (with amendments, omnibus laws, elucidation
// and annexes), the points of a Surat Edaran, the Diktum clauses of a
// Keputusan and the instructions of an Instruksi; the dispatch between them
// and the recovery of a list whose declaration line is missing.
//   Tagging tagged = tag_by_legislation_type(walk_list(facts), metadata);
// Each walk answers the tags of one walked list, one entry per element (a
// point list's split run-on items add elements); inputs are not changed.
// Walks share nothing: documents may be tagged on any number of threads.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/parser/id_regulation/models.h"
#include "vorn_tessary/parser/id_regulation/states.h"
#include "vorn_tessary/parser/id_regulation/walk_list.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::parser::id_regulation {

// INPRES and INMEN: the types tagged as instruction lists.
bool is_instruction_legislation_type(std::string_view legislation_type);

// The walks over a walked list. A walk tags every element of the list it
// returns: the given one, or its split copy.
Tagging tag_elements(WalkList elements, const IDRegulationParserMetadata& regulation_metadata);
// `opens_at`: the content index from which the list counts as open although
// its title or declaration line was not seen.
Tagging tag_official_memorandum_elements(const WalkList& elements,
                                         const IDRegulationParserMetadata& regulation_metadata,
                                         std::optional<size_t> opens_at = std::nullopt);
Tagging tag_decision_elements(WalkList elements, const IDRegulationParserMetadata& regulation_metadata,
                              std::optional<size_t> opens_at = std::nullopt);
Tagging tag_instruction_elements(WalkList elements, const IDRegulationParserMetadata& regulation_metadata,
                                 std::optional<size_t> opens_at = std::nullopt);
// The longest point or ordinal run re-tagged as its list, preferring the
// shape of the document's type; none when no run opens an anchor.
std::optional<Tagging> retag_without_declaration(const WalkList& elements,
                                                 const IDRegulationParserMetadata& regulation_metadata);
Tagging tag_by_legislation_type(const WalkList& elements,
                                const IDRegulationParserMetadata& regulation_metadata);
Tagging tag_articles_with_decision_fallback(const WalkList& elements,
                                            const IDRegulationParserMetadata& regulation_metadata);
Tagging tag_decision_with_article_fallback(const WalkList& elements,
                                           const IDRegulationParserMetadata& regulation_metadata);
// Whether `alternative` opens `body_section` before any annex heading.
bool prefer_body_sections(const Tagging& alternative,
                          vorn_tessary::id_regulation::RegulationStructure body_section);

// The tagged element maps of a walk over `elements` (the walked elements'
// origins): each element's own keys in order, its metadata overlaid with
// its tags and then `document_metadata`; boilerplate as
// build_page_boilerplate_element writes it.
Json write_tagged_elements(const Json& elements, const Tagging& tagged, const Json& document_metadata);

// The same walks over element maps, answering the tagged maps.
Json tag_elements(const Json& elements, const IDRegulationParserMetadata& regulation_metadata);
Json tag_official_memorandum_elements(const Json& elements,
                                      const IDRegulationParserMetadata& regulation_metadata,
                                      std::optional<size_t> opens_at = std::nullopt);
Json tag_decision_elements(const Json& elements, const IDRegulationParserMetadata& regulation_metadata,
                           std::optional<size_t> opens_at = std::nullopt);
Json tag_instruction_elements(const Json& elements, const IDRegulationParserMetadata& regulation_metadata,
                              std::optional<size_t> opens_at = std::nullopt);
// `tagged` itself when no run opens an anchor.
Json retag_without_declaration(const Json& elements, const IDRegulationParserMetadata& regulation_metadata,
                               const Json& tagged);
Json tag_by_legislation_type(const Json& elements, const IDRegulationParserMetadata& regulation_metadata);

// Updates `annex` for one element: clears is_header, then opens or re-opens
// the annex on a heading when `can_open`.
void apply_annex_heading(std::string_view text, AnnexState& annex, bool can_open, bool allow_loose = false);
bool is_point_header(std::string_view text);
// For each content index, whether no later text is a body header before the
// next closing start, elucidation heading or annex heading: the loose-annex
// test over all later texts, in one backward pass.
std::vector<bool> no_body_header_ahead(const std::vector<std::string>& texts,
                                       const std::function<bool(std::string_view)>& is_body_header);
bool is_ordinal_header(std::string_view text);

}  // namespace vorn_tessary::parser::id_regulation
