// The shared vocabulary of the regulation pipeline: structure tags, element
// metadata keys, amendment, citation and version words, the graph labels and
// relation types, and the number, month and threshold tables.
//   meta[to_string(RegulationParserMetadataKey::STRUCTURE)] =
//       to_string(RegulationStructure::ARTICLE_HEADER);   // "article_header"
// Everything here is constant; threads share it freely.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::id_regulation {

// The string-enum helpers, visible beside this namespace's own overloads.
using vorn_tessary::EnumRow;
using vorn_tessary::from_text;
using vorn_tessary::member_name;
using vorn_tessary::members;
using vorn_tessary::to_string;

// ---------------------------------------------------------------------------
// Structure tags and element metadata keys.

// clang-format off
#define VT_REGULATION_STRUCTURES(X)                                           \
  X(FRONT_MATTER, "front_matter")                                             \
  X(CHAPTER_HEADER, "chapter_header")                                         \
  X(CHAPTER_TITLE, "chapter_title")                                           \
  X(PART_HEADER, "part_header")                                               \
  X(PART_TITLE, "part_title")                                                 \
  X(PARAGRAPH_HEADER, "paragraph_header")                                     \
  X(PARAGRAPH_TITLE, "paragraph_title")                                       \
  X(SUBPARAGRAPH_HEADER, "subparagraph_header")                               \
  X(SUBPARAGRAPH_TITLE, "subparagraph_title")                                 \
  X(ARTICLE_HEADER, "article_header")                                         \
  X(POINT_HEADER, "point_header")                                             \
  X(DECISION_CLAUSE_HEADER, "decision_clause_header")                         \
  X(INSTRUCTION_HEADER, "instruction_header")                                 \
  X(BODY, "body")                                                             \
  X(AMENDMENT_ITEM_DIRECTIVE, "amendment_item_directive")                     \
  X(AMENDMENT_ITEM_SKIPPED, "amendment_item_skipped")                         \
  X(AMENDMENT_TARGET_ARTICLE_HEADER, "amendment_target_article_header")       \
  X(AMENDMENT_GROUP_HEADER, "amendment_group_header")                         \
  X(AMENDMENT_GROUP_TITLE, "amendment_group_title")                           \
  X(EXPLANATION, "explanation")                                               \
  X(EXPLANATION_ARTICLE_HEADER, "explanation_article_header")                 \
  X(EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER,                              \
    "explanation_amendment_target_article_header")                            \
  X(EXPLANATION_AMENDMENT_ITEM, "explanation_amendment_item")                 \
  X(EXPLANATION_BODY, "explanation_body")                                     \
  X(ENACTMENT_TAIL, "enactment_tail")                                         \
  X(ANNEX_HEADER, "annex_header")                                             \
  X(ANNEX, "annex")                                                           \
  X(UNKNOWN, "unknown")
// clang-format on
VT_STRING_ENUM(RegulationStructure, VT_REGULATION_STRUCTURES)

// Tags outside the body structure: no hierarchy and no list number.
inline constexpr std::array<RegulationStructure, 3> DOCUMENT_TAIL_STRUCTURES = {
    RegulationStructure::ENACTMENT_TAIL, RegulationStructure::ANNEX_HEADER, RegulationStructure::ANNEX};

// The eight section-opening tags.
inline constexpr std::array<RegulationStructure, 8> STRUCTURAL_ANCHOR_STRUCTURES = {
    RegulationStructure::ARTICLE_HEADER,
    RegulationStructure::POINT_HEADER,
    RegulationStructure::DECISION_CLAUSE_HEADER,
    RegulationStructure::INSTRUCTION_HEADER,
    RegulationStructure::CHAPTER_HEADER,
    RegulationStructure::ANNEX_HEADER,
    RegulationStructure::EXPLANATION_ARTICLE_HEADER,
    RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER};

// Membership of a tag text in a tag set, by value.
template <size_t N>
bool contains_tag(const std::array<RegulationStructure, N>& set, std::string_view tag) {
  // Tags travel as text in element metadata, so the set's members are turned into text rather than
  // the tag into a member; a tag that names no member then needs no error path. The scan is
  // linear, over 3 members for DOCUMENT_TAIL_STRUCTURES and 8 for STRUCTURAL_ANCHOR_STRUCTURES.
  for (RegulationStructure s : set) {
    // The comparison is exact and uses the member's value, not its name: "annex_header" is found
    // in DOCUMENT_TAIL_STRUCTURES, while "ANNEX_HEADER" and "annex_head" are not.
    if (to_string(s) == tag) return true;
  }
  // An empty or unknown tag ends here too, so false does not tell a valid tag outside the set from
  // a text that is no tag.
  return false;
}

// clang-format off
#define VT_REGULATION_METADATA_KEYS(X)                                         \
  X(STRUCTURE, "regulation_structure")                                         \
  X(CHAPTER_NUMBER, "regulation_chapter_number")                               \
  X(CHAPTER_TITLE, "regulation_chapter_title")                                 \
  X(PART_NUMBER, "regulation_part_number")                                     \
  X(PART_TITLE, "regulation_part_title")                                       \
  X(PARAGRAPH_NUMBER, "regulation_paragraph_number")                           \
  X(PARAGRAPH_TITLE, "regulation_paragraph_title")                             \
  X(SUBPARAGRAPH_NUMBER, "regulation_subparagraph_number")                     \
  X(SUBPARAGRAPH_TITLE, "regulation_subparagraph_title")                       \
  X(ARTICLE_NUMBER, "regulation_article_number")                               \
  X(AMENDMENT_ITEM_NUMBER, "regulation_amendment_item_number")                 \
  X(AMENDMENT_ITEM_INLINE_BODY, "regulation_amendment_item_inline_body")       \
  X(AMENDMENT_OPERATION, "regulation_amendment_operation")                     \
  X(AMENDMENT_TARGET, "regulation_amendment_target")                           \
  X(AMENDMENT_GROUP_LEVEL, "regulation_amendment_group_level")                 \
  X(AMENDMENT_GROUP_NUMBER, "regulation_amendment_group_number")               \
  X(AMENDMENT_GROUP_TITLE, "regulation_amendment_group_title")                 \
  X(AMENDMENT_GROUP_PARENT_CHAPTER_NUMBER,                                      \
    "regulation_amendment_group_parent_chapter_number")                        \
  X(AMENDMENT_GROUP_PARENT_PART_NUMBER, "regulation_amendment_group_parent_part_number") \
  X(AMENDMENT_GROUP_PARENT_PARAGRAPH_NUMBER,                                    \
    "regulation_amendment_group_parent_paragraph_number")                      \
  X(AMENDMENT_REGULATION_ID, "regulation_amendment_regulation_id")             \
  X(ANNEX_NUMBER, "regulation_annex_number")                                   \
  X(POINT_NUMBER, "regulation_point_number")                                   \
  X(DECISION_CLAUSE_NUMBER, "regulation_decision_clause_number")               \
  X(INSTRUCTION_NUMBER, "regulation_instruction_number")                       \
  X(TITLE, "regulation_title")                                                 \
  X(NUMBER, "regulation_number")                                               \
  X(YEAR, "regulation_year")                                                   \
  X(IS_AMENDMENT, "regulation_is_amendment")                                   \
  X(LEGISLATION_TYPE, "regulation_legislation_type")                           \
  X(LEGISLATION_SUB_TYPE, "regulation_legislation_sub_type")                   \
  X(ABOUT, "regulation_about")                                                 \
  X(DATE, "regulation_date")                                                   \
  X(ENACTED_ON, "regulation_enacted_on")                                       \
  X(EFFECTIVE_DATE, "regulation_effective_date")                               \
  X(AMENDS_REGULATIONS, "regulation_amends_regulations")                       \
  X(REVOKES_REGULATIONS, "regulation_revokes_regulations")                     \
  X(LEGAL_BASES, "regulation_legal_bases")                                     \
  X(ID, "regulation_id")                                                       \
  X(VERSION_TAG, "version_tag")                                                \
  X(AMENDS_REGULATION, "regulation_amends_regulation")
// clang-format on
VT_STRING_ENUM(RegulationParserMetadataKey, VT_REGULATION_METADATA_KEYS)

// The members strictly between STRUCTURE and TITLE, recomputed on each call.
std::vector<RegulationParserMetadataKey> structural_keys();
// The 24 per-element structural keys, computed once.
const std::vector<RegulationParserMetadataKey>& STRUCTURAL_METADATA_KEYS();

// ---------------------------------------------------------------------------
// Amendment, citation and version vocabulary.

// clang-format off
#define VT_AMENDMENT_OPERATIONS(X) X(UPDATE, "update") X(INSERT, "insert") X(DELETE, "delete")
// clang-format on
VT_STRING_ENUM(AmendmentOperation, VT_AMENDMENT_OPERATIONS)

// clang-format off
#define VT_AMENDMENT_GROUP_LEVELS(X) \
  X(CHAPTER, "chapter") X(PART, "part") X(PARAGRAPH, "paragraph") X(SUBPARAGRAPH, "subparagraph")
// clang-format on
VT_STRING_ENUM(AmendmentGroupLevel, VT_AMENDMENT_GROUP_LEVELS)

// clang-format off
#define VT_AMENDMENT_EXTRAS_KEYS(X)                                     \
  X(ITEM_NUMBER, "amendment_item_number") X(OPERATION, "operation")    \
  X(TARGET_ARTICLE_NUMBER, "target_article_number")                    \
  X(AMENDS_REGULATION_ID, "amends_regulation_id")
// clang-format on
VT_STRING_ENUM(AmendmentExtrasKeys, VT_AMENDMENT_EXTRAS_KEYS)

// clang-format off
#define VT_CITATION_TYPES(X) X(INTRA, "intra")
// clang-format on
VT_STRING_ENUM(CitationType, VT_CITATION_TYPES)

// clang-format off
#define VT_VERSION_TYPES(X) X(ORIGINAL, "original") X(AMENDED, "amended") X(REPEALED, "repealed")
// clang-format on
VT_STRING_ENUM(VersionType, VT_VERSION_TYPES)

// Directive verb (lower case) to operation.
inline constexpr std::array<std::pair<std::string_view, AmendmentOperation>, 4> OPERATION_MAP = {{
    {"diubah", AmendmentOperation::UPDATE},
    {"disisipkan", AmendmentOperation::INSERT},
    {"ditambahkan", AmendmentOperation::INSERT},
    {"dihapus", AmendmentOperation::DELETE},
}};
// Scans OPERATION_MAP for an exact match and answers nullopt when there is none. The caller must
// lower the case and cut the verb out first: "dihapus" gives DELETE, but "Dihapus" or "dihapus "
// with a trailing blank gives nothing. Two verbs, "disisipkan" and "ditambahkan", both give
// INSERT, so the verb cannot be recovered from the operation.
std::optional<AmendmentOperation> operation_for_verb(std::string_view lower_verb);

// Depth of a group level, outermost 0.
inline int GROUP_LEVEL_DEPTH(AmendmentGroupLevel level) { return static_cast<int>(level); }

// Same text as AmendmentExtrasKeys::ITEM_NUMBER, written out a second time; nothing ties the two
// together, so a change to one must be made to the other. The element metadata key for the item
// number is a different text, "regulation_amendment_item_number", and looking up one key in a map
// filled with the other finds nothing.
inline constexpr std::string_view AMENDMENT_ITEM_NUMBER_KEY = "amendment_item_number";
// Matches AmendmentExtrasKeys::OPERATION. This key has no "amendment_" prefix, unlike the item
// number's, so it cannot be built by a common rule from the metadata key
// "regulation_amendment_operation".
inline constexpr std::string_view OPERATION_KEY = "operation";
// Matches AmendmentExtrasKeys::TARGET_ARTICLE_NUMBER. The fourth member of that enum,
// AMENDS_REGULATION_ID, has no constant of this kind beside it and is reached through the enum.
inline constexpr std::string_view TARGET_ARTICLE_NUMBER_KEY = "target_article_number";

// Amendment-context key to the element metadata key it is copied from.
inline constexpr std::array<std::pair<std::string_view, RegulationParserMetadataKey>, 6>
    AMENDMENT_GROUP_EXTRAS_KEY_MAP = {{
        {"amendment_group_level", RegulationParserMetadataKey::AMENDMENT_GROUP_LEVEL},
        {"amendment_group_number", RegulationParserMetadataKey::AMENDMENT_GROUP_NUMBER},
        {"amendment_group_title", RegulationParserMetadataKey::AMENDMENT_GROUP_TITLE},
        {"amendment_group_parent_chapter_number",
         RegulationParserMetadataKey::AMENDMENT_GROUP_PARENT_CHAPTER_NUMBER},
        {"amendment_group_parent_part_number",
         RegulationParserMetadataKey::AMENDMENT_GROUP_PARENT_PART_NUMBER},
        {"amendment_group_parent_paragraph_number",
         RegulationParserMetadataKey::AMENDMENT_GROUP_PARENT_PARAGRAPH_NUMBER},
    }};
// Repeats the first column of AMENDMENT_GROUP_EXTRAS_KEY_MAP in the same order, for code that
// needs the keys without their metadata counterparts. No compile-time check compares the two, so a
// key must be added to both and both sizes raised. A seventh entry without a new size fails to
// compile, but a size of 7 with six entries compiles and leaves an empty key at the end. Parents
// stop at the paragraph because a subparagraph, depth 3, is the innermost group level and encloses
// no other.
inline constexpr std::array<std::string_view, 6> AMENDMENT_GROUP_EXTRAS_KEYS = {
    "amendment_group_level",
    "amendment_group_number",
    "amendment_group_title",
    "amendment_group_parent_chapter_number",
    "amendment_group_parent_part_number",
    "amendment_group_parent_paragraph_number"};

// ---------------------------------------------------------------------------
// Graph vocabulary.

// clang-format off
#define VT_NODE_LABELS(X)                                                         \
  X(REGULATION, "Regulation") X(CHAPTER, "Chapter") X(PART, "Part")               \
  X(PARAGRAPH, "Paragraph") X(SUBPARAGRAPH, "Subparagraph") X(ARTICLE, "Article") \
  X(ARTICLE_VERSION, "ArticleVersion") X(CLAUSE, "Clause") X(CONCEPT, "Concept")  \
  X(OBLIGATION, "Obligation") X(CHUNK, "Chunk") X(EXPLANATION, "Explanation")
// clang-format on
VT_STRING_ENUM(NodeLabel, VT_NODE_LABELS)

// clang-format off
#define VT_RELATION_TYPES(X)                                                    \
  X(AMENDS, "AMENDS") X(REVOKES, "REVOKES") X(CITES, "CITES")                   \
  X(CONTAINS_OBLIGATION, "CONTAINS_OBLIGATION") X(HAS_ARTICLE, "HAS_ARTICLE")   \
  X(HAS_CHAPTER, "HAS_CHAPTER") X(HAS_CLAUSE, "HAS_CLAUSE")                     \
  X(HAS_PARAGRAPH, "HAS_PARAGRAPH") X(HAS_SUBPARAGRAPH, "HAS_SUBPARAGRAPH")     \
  X(HAS_PART, "HAS_PART") X(HAS_VERSION, "HAS_VERSION") X(IMPLEMENTS, "IMPLEMENTS") \
  X(MENTIONS, "MENTIONS") X(MENTIONS_CONCEPT, "MENTIONS_CONCEPT")               \
  X(HAS_EXPLANATION, "HAS_EXPLANATION")
// clang-format on
VT_STRING_ENUM(RelationType, VT_RELATION_TYPES)

// Reference edges that belong to the chunk that emitted them.
inline constexpr std::array<RelationType, 3> OWNED_RELATION_TYPES = {
    RelationType::CITES, RelationType::MENTIONS_CONCEPT, RelationType::CONTAINS_OBLIGATION};

inline constexpr std::string_view CHUNK_ELEMENT_JSON_KEY = "element_json";
inline constexpr std::string_view CHUNK_ORDER_KEY = "order";

// ---------------------------------------------------------------------------
// Number words, months and thresholds.

inline constexpr std::array<std::pair<std::string_view, int>, 19> INDONESIAN_NUMBER_MAP = {{
    {"satu", 1},       {"dua", 2},         {"tiga", 3},          {"empat", 4},          {"lima", 5},
    {"enam", 6},       {"tujuh", 7},       {"delapan", 8},       {"sembilan", 9},       {"sepuluh", 10},
    {"sebelas", 11},   {"duabelas", 12},   {"tigabelas", 13},    {"empatbelas", 14},    {"limabelas", 15},
    {"enambelas", 16}, {"tujuhbelas", 17}, {"delapanbelas", 18}, {"sembilanbelas", 19},
}};
// Indonesian forms later ordinals from the number word, as "kedua" from "dua", but "first" is a
// word of its own. INDONESIAN_NUMBER_MAP lists 1 as "satu", so a lookup of this word there finds
// nothing and the case has to be handled apart.
inline constexpr std::string_view FIRST_ORDINAL_WORD = "pertama";

// Months count from 1, as in a written date; std::tm counts them from 0, so "agustus", 8 here,
// would be tm_mon 7. The names are full and in lower case: an exact comparison finds neither
// "Agustus" nor a short form such as "agu", so text has to be lowered first. An array of pairs has
// no lookup of its own, and callers scan it.
inline constexpr std::array<std::pair<std::string_view, int>, 12> MONTH_ID = {{
    {"januari", 1},
    {"februari", 2},
    {"maret", 3},
    {"april", 4},
    {"mei", 5},
    {"juni", 6},
    {"juli", 7},
    {"agustus", 8},
    {"september", 9},
    {"oktober", 10},
    {"november", 11},
    {"desember", 12},
}};
inline constexpr int EFFECTIVE_DATE_ESTABLISHED_INDEX = 4;

// This key is no member of RegulationParserMetadataKey, so a walk over that enum's members does
// not list it, and STRUCTURAL_METADATA_KEYS() does not hold it. Code that copies or strips
// metadata by those lists has to name this key itself.
inline constexpr std::string_view PAGE_FURNITURE_METADATA_KEY = "_regulation_page_furniture";
inline constexpr int PAGE_FURNITURE_MIN_PAGES = 3;
// A fraction, not a count: dividing two ints gives 0 for 3 / 10, so one side must become a double
// first. The value 0.5 is exact in binary, so 4 of 8 compares equal to it, and the choice between
// < and <= decides what happens at exactly half.
inline constexpr double PAGE_FURNITURE_MIN_PAGE_SHARE = 0.5;
// Unlike 0.5, 0.03 has no exact binary form, so a difference that should equal the tolerance on
// paper may land on either side of it. Tests should use values clearly inside or outside the
// bound.
inline constexpr double PAGE_FURNITURE_POSITION_TOLERANCE = 0.03;
// Being a ratio, it needs floating-point division as well: 3 occurrences over 2 pages give 1.5,
// exactly the bound, whereas integer division would give 1 and hide the excess of 5 over 3.
inline constexpr double PAGE_FURNITURE_MAX_OCCURRENCES_PER_PAGE = 1.5;
// The constant states no unit. std::string::size() counts UTF-8 bytes, so a text with accented
// letters or typographic quotes reaches 200 sooner than its character count suggests; size() is
// also unsigned, and comparing it with this int mixes signedness.
inline constexpr int PAGE_FURNITURE_MAX_TEXT_LENGTH = 200;
inline constexpr int ELEMENT_COORDINATE_COUNT = 4;
// Under integer division by 10, sizes 100 to 109 share the quotient 10 while 110 gives 11. Two
// sizes one unit apart can therefore still land in different buckets when they straddle a multiple
// of ten.
inline constexpr int PAGE_FURNITURE_IMAGE_SIZE_BUCKET = 10;
inline constexpr int MIN_LIST_RUN = 3;
inline constexpr int MAX_MARKER_GAP = 2;
// The two marker kinds are plain texts rather than an enum, so the compiler does not notice a
// misspelt literal used in their place; it would simply equal neither. Use these constants on both
// the writing and the comparing side.
inline constexpr std::string_view POINT_MARKER_KIND = "point";
inline constexpr std::string_view ORDINAL_MARKER_KIND = "ordinal";

// ---------------------------------------------------------------------------
// Legal-text patterns, compiled once (Python `re` syntax and flags), and the
// plain pieces they are composed from.

// clang-format off
#define VT_REGULATION_PATTERNS(X) \
  X(ARTICLE_HEADER_RE) \
  X(ARTICLE_HEADER_LEAD_RE) \
  X(ARTICLE_HEADER_PREFIX_RE) \
  X(ARTICLE_SPLIT_RE) \
  X(ARTICLE_STRUCTURAL_TRAILING_RE) \
  X(ARTICLE_ROMAN_RE) \
  X(EXPLANATION_AMENDMENT_ITEM_RE) \
  X(EXPLANATION_NUMBER_RE) \
  X(EXPLANATION_NUMBER_PREFIX_RE) \
  X(CHAPTER_RE) \
  X(PART_RE) \
  X(PARAGRAPH_RE) \
  X(SUBPARAGRAPH_RE) \
  X(OFFICIAL_MEMORANDUM_TITLE_RE) \
  X(OFFICIAL_MEMORANDUM_POINT_HEADER_RE) \
  X(OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE) \
  X(OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE) \
  X(OFFICIAL_MEMORANDUM_CLOSING_RE) \
  X(DECISION_DECLARATION_RE) \
  X(DECISION_CLAUSE_HEADER_RE) \
  X(INSTRUCTION_DECLARATION_RE) \
  X(INSTRUCTION_HEADER_RE) \
  X(PAGE_NUMBER_BOILERPLATE_RE) \
  X(LEADING_PAGE_NUMBER_RE) \
  X(PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE) \
  X(SCANNER_WATERMARK_BOILERPLATE_RE) \
  X(SK_NUMBER_BOILERPLATE_RE) \
  X(PAGE_SK_STAMP_RE) \
  X(IMAGE_PLACEHOLDER_ELEMENT_RE) \
  X(NEXT_PAGE_PREVIEW_BOILERPLATE_RE) \
  X(PAGE_FURNITURE_DIGIT_RUN_RE) \
  X(PAGE_FURNITURE_EXCLUDED_RE) \
  X(DISTRIBUTION_LIST_RE) \
  X(PREAMBLE_LIST_RE) \
  X(EXPLANATION_RE) \
  X(PASAL_DEMI_PASAL_RE) \
  X(ANNEX_HEADING_RE) \
  X(ANNEX_REFERENCE_HEADING_RE) \
  X(ANNEX_BARE_HEADING_LINE_RE) \
  X(ANNEX_SALINAN_ONLY_RE) \
  X(ANNEX_LOOSE_HEADING_RE) \
  X(CLOSING_START_RE) \
  X(ENACTMENT_START_RE) \
  X(GAZETTE_HEADER_START_RE) \
  X(AMENDMENT_ITEM_RE) \
  X(AMENDMENT_OPERATION_RE) \
  X(AMENDMENT_DIRECTIVE_LEAD_RE) \
  X(AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE) \
  X(AMENDMENT_DIRECTIVE_SUBJECT_RE) \
  X(GROUP_INSERT_KIND_RE) \
  X(AMENDMENT_GROUP_SUBJECT_RE) \
  X(AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE) \
  X(AMENDMENT_GROUP_LOCATIVE_RE) \
  X(DIRECTIVE_GROUP_SUBJECT_RE) \
  X(TETAP_ONLY_ITEM_RE) \
  X(TARGET_ARTICLE_RE) \
  X(AMENDMENT_CONTAINER_LEAD_RE) \
  X(AMENDMENT_CONTAINER_CITATION_RE) \
  X(AMENDMENT_CONTAINER_TAIL_RE) \
  X(INSERT_SECTION_HEADER_RES_0) \
  X(INSERT_SECTION_HEADER_RES_1) \
  X(INSERT_SECTION_HEADER_RES_2) \
  X(STATE_GAZETTE_CONTEXT_RE) \
  X(COURT_CONTEXT_RE) \
  X(STATE_GAZETTE_DECLARATION_RE) \
  X(REGULATION_NUMBER_RE) \
  X(NOMOR_TAHUN_ALPHA_RE) \
  X(NOMOR_TAHUN_ROMAN_RE) \
  X(NOMOR_TAHUN_RE) \
  X(YEAR_RE) \
  X(LEGISLATION_TYPE_FROM_NUMBER_RE) \
  X(REGULATION_TITLE_RE) \
  X(TENTANG_RE) \
  X(AMENDMENT_SUBJECT_RE) \
  X(RATIFICATION_RE) \
  X(LEGAL_BASIS_BLOCK_RE) \
  X(LEGAL_BASIS_ITEM_SPLIT_RE) \
  X(REVOCATION_INDICATOR_RE) \
  X(REGULATION_CITATION_RE) \
  X(REVOCATION_ITEM_SPLIT_RE) \
  X(REVOCATION_SCOPE_UNIT_RE) \
  X(REVOCATION_SCOPE_UNIT_LEADING_RE) \
  X(REVOCATION_SCOPE_CONNECTOR_RE) \
  X(REVOCATION_ARBITRARY_SCOPE_RE) \
  X(AMENDMENT_DECLARATION_RE) \
  X(AMENDMENT_QUOTED_ITEM_RE) \
  X(AMENDMENT_ROMAN_ARTICLE_BOUND_RE) \
  X(DITETAPKAN_RE) \
  X(DISAHKAN_RE) \
  X(DIUNDANGKAN_RE) \
  X(ISSUANCE_RE) \
  X(EFFECTIVE_DATE_RE) \
  X(CLAUSE_SPLIT_RE) \
  X(CITATION_ARTICLE_CLAUSE_RE) \
  X(CITATION_ARTICLE_RE) \
  X(CITATION_CLAUSE_ONLY_RE) \
  X(CITATION_COORDINATED_CLAUSE_RE) \
  X(ARTICLE_KEYWORD_RE) \
  X(CITATION_TAX_TERM_PREFIX_RE)
// clang-format on

// clang-format off
#define VT_REGULATION_PATTERN_PIECES(X) \
  X(_NUMBER_VOCAB) \
  X(_ORDINAL_NUMBER_WORD) \
  X(_ORDINAL_WORD) \
  X(ARTICLE_HEADER_CORE) \
  X(ARTICLE_ROMAN_CORE) \
  X(_STRUCTURAL_KEYWORD_PATTERN) \
  X(_OFFICIAL_MEMORANDUM_SUB_POINT_MARKER) \
  X(PAGE_NUMBER_DASHES) \
  X(PAGE_NUMBER_BOILERPLATE_PATTERN) \
  X(_NEXT_PAGE_PREVIEW_BRACKETED_NUMBER) \
  X(_NEXT_PAGE_PREVIEW_MARKER) \
  X(_NEXT_PAGE_PREVIEW_WORD) \
  X(_NEXT_PAGE_PREVIEW_NUMBER) \
  X(ANNEX_NUMBER_PATTERN) \
  X(ANNEX_NON_HEADING_FOLLOWER_PATTERN) \
  X(_AMENDMENT_DIRECTIVE_LEAD_WORDS) \
  X(_NOMOR_TAHUN_QUALIFIER) \
  X(_REGULATION_TITLE_START) \
  X(_REGULATION_TITLE_STOP) \
  X(_CITED_REGULATION_TYPE) \
  X(_CITED_REGULATION_NUMBER) \
  X(_REVOCATION_ITEM_OPENER) \
  X(_REVOCATION_SCOPE_UNIT_CORE)
// clang-format on

enum class PatternId {
// Turns each catalogue name into an enumerator, so the values count from 0 in list order:
// ARTICLE_HEADER_RE is 0, ARTICLE_HEADER_LEAD_RE is 1. A name inserted in the middle shifts the
// ones after it, so the numbers should not be stored, and anything indexed by them must follow the
// catalogue's order.
#define VT_PATTERN_ID_(name) name,
  // The catalogue macro calls its argument once per name, which is why the helper must be defined
  // before this line and can be dropped right after it. The comma left behind the last name is
  // legal in an enum.
  VT_REGULATION_PATTERNS(VT_PATTERN_ID_)
#undef VT_PATTERN_ID_
};

// Numbered from 0 on its own, so a piece and a pattern can share a value. Both are scoped enums
// without implicit conversion, so passing a piece to compiled_pattern() is a compile error rather
// than a wrong pattern.
enum class PatternPiece {
// The helper's name can be used again because it was undefined after PatternId; a second
// definition with the same body would be legal, but a different one would not.
#define VT_PATTERN_ID_(name) name,
  // Pieces get no accessor functions of their own, unlike the patterns; their text is fetched with
  // pattern_piece(PatternPiece::ARTICLE_HEADER_CORE) and the like.
  VT_REGULATION_PATTERN_PIECES(VT_PATTERN_ID_)
#undef VT_PATTERN_ID_
};

// A compiled pattern's name, text and `re` flags.
struct PatternSource {
  // A view, so its characters must outlive the entry, as those of a string literal do. A name
  // built in a temporary string would leave it dangling.
  std::string_view name;
  // Owned by the entry, because a pattern composed from pieces is built at run time and has no
  // literal to point into.
  std::string text;
  // Part of the pattern's meaning: the same text matches differently once case is ignored or ^
  // matches at each line, so compare or rebuild a pattern with both fields. Python's flags are
  // bits joined with |.
  int flags;
};

// Every compiled pattern in catalogue order, and every piece.
const std::vector<PatternSource>& pattern_sources();
// Pairs of name and text without flags, since a piece is plain text to be put into a pattern;
// flags belong to the whole pattern it ends up in.
const std::vector<std::pair<std::string_view, std::string>>& pattern_pieces();
// Picks one piece by its enumerator, so a misspelt name fails to compile, where a search through
// pattern_pieces() by text would merely find nothing.
const std::string& pattern_piece(PatternPiece piece);
// The single way from an id to its pattern; the accessors below all go through it. It returns a
// reference, so bind the result to a const reference to avoid copying a pattern.
const re::Pattern& compiled_pattern(PatternId id);

// Makes one function per name, so ARTICLE_HEADER_RE() stands for
// compiled_pattern(PatternId::ARTICLE_HEADER_RE). Function and enumerator can share a name because
// PatternId is scoped. Being functions rather than global objects, they leave the order of static
// initialisation across source files out of the picture, and inline lets the header define them in
// many of those files.
#define VT_PATTERN_ACCESSOR_(name) \
  inline const re::Pattern& name() { return compiled_pattern(PatternId::name); }
// Expands the same catalogue as PatternId, so one added line yields both the enumerator and the
// accessor; the pattern's text and flags still have to be supplied where the patterns are defined.
// The three INSERT_SECTION_HEADER_RES_ entries get accessors here too, and the function below
// groups patterns as pointers because an array cannot hold references.
VT_REGULATION_PATTERNS(VT_PATTERN_ACCESSOR_)
#undef VT_PATTERN_ACCESSOR_

// The three inserted-section header patterns (Bagian, BAB, Paragraf).
std::array<const re::Pattern*, 3> INSERT_SECTION_HEADER_RES();

}  // namespace vorn_tessary::id_regulation
