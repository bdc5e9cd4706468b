// The verdict of the regulation routing for one PDF: which regulation loader
// reads it (local or cloud), why, and the gate metrics. Made of texts, lists
// and maps only, so its dictionary form can cross a job queue as JSON.
//   RouteDecision d{"id_regulation_cloud_pdf_loader", {"is_amendment"}};
//   d.to_dict()  // {"route", "reasons", "metrics", "codes": ["VORN-KRV-ROUTE-IS-AMENDMENT"]}
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::krv_router::id_regulation {

// Why a document goes to the cloud loader: one per cheap gate, one per
// corruption check (prefix plus the check's key in find_corruption's
// result), the article-number gaps and the two fail-closed reasons.
// clang-format off
#define VT_ROUTE_REASONS(X)                                                 \
  X(NO_STRUCTURAL_SIGNAL, "no_structural_signal")                           \
  X(LEGISLATION_TYPE_UNKNOWN, "legislation_type_unknown")                   \
  X(IS_AMENDMENT, "is_amendment")                                           \
  X(CORRUPTION_CORRUPTED_CHAPTERS, "corruption_corrupted_chapters")         \
  X(CORRUPTION_CHAPTER_GAPS, "corruption_chapter_gaps")                     \
  X(CORRUPTION_GLUED_PASAL_ROMAN, "corruption_glued_pasal_roman")           \
  X(CORRUPTION_GLUED_PASAL_NUMERAL, "corruption_glued_pasal_numeral")       \
  X(CORRUPTION_KEYWORD_SCAN_ERROR, "corruption_keyword_scan_error")         \
  X(CORRUPTION_CORRUPT_TITLE_CHARS, "corruption_corrupt_title_chars")       \
  X(ARTICLE_NUMBER_GAPS, "article_number_gaps")                             \
  X(ASSESSOR_ERROR, "assessor_error")                                       \
  X(GATE_EVALUATION_FAILED, "gate_evaluation_failed")
// clang-format on
VT_STRING_ENUM(RouteReason, VT_ROUTE_REASONS)

// The reason of a corruption check's result key.
inline constexpr std::string_view CORRUPTION_REASON_PREFIX = "corruption_";

struct RouteDecision {
  // A loader type's value; not checked.
  std::string route;
  // Reason values in the emitter's order; not checked until to_dict.
  std::vector<std::string> reasons = {};
  // Gate metrics, a map.
  Json metrics = Json::object();

  // {"route", "reasons", "metrics", "codes"}: a new value throughout.
  // KeyError for a reason without a code.
  Json to_dict() const;

  bool operator==(const RouteDecision&) const = default;
};

}  // namespace vorn_tessary::krv_router::id_regulation
