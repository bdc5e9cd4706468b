// The vocabulary of the regulation error catalogue: the kind of an entry, its
// recovery record and the 63 machine-stable codes. Codes and kinds travel as
// their value texts ("VORN-KRV-PARSE-FAILED", "policy"); converting a text
// back is exact, letter case and hyphens included.
//   to_string(IDRegulationErrorCode::PARSE_FAILED) == "VORN-KRV-PARSE-FAILED"
//   error_code_from_string("VORN-KRV-PARSE-FAILED")  // PARSE_FAILED
// Everything here is constant after start-up and may be shared by threads.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::id_regulation {

enum class IDRegulationErrorKind { ERROR, POLICY, DEGRADATION };

enum class IDRegulationErrorCode {
#define VT_ID_REGULATION_ERROR(Class, Code, ...) Code,
#define VT_ID_REGULATION_ERROR_WITH_CTOR VT_ID_REGULATION_ERROR
#include "vorn_tessary/utils/id_regulation/error_catalog.inc"
#undef VT_ID_REGULATION_ERROR_WITH_CTOR
#undef VT_ID_REGULATION_ERROR
};

inline constexpr size_t kErrorCodeCount = 63;

// "error", "policy", "degradation".
std::string_view to_string(IDRegulationErrorKind kind);
// Throws ValueError for a text that is no kind's value.
IDRegulationErrorKind error_kind_from_string(std::string_view text);
// The three kinds in declaration order.
std::span<const IDRegulationErrorKind> all_error_kinds();
// "ERROR", "POLICY", "DEGRADATION".
std::string_view kind_name(IDRegulationErrorKind kind);

// The code text: "VORN-KRV-" and the member name with hyphens.
std::string_view to_string(IDRegulationErrorCode code);
// The member name ("PARSE_FAILED").
std::string_view code_name(IDRegulationErrorCode code);
// The member whose value is `text`, or none.
std::optional<IDRegulationErrorCode> find_error_code(std::string_view text);
// Throws ValueError for a text that is no member's value.
IDRegulationErrorCode error_code_from_string(std::string_view text);
// The 63 codes in declaration order.
std::span<const IDRegulationErrorCode> all_error_codes();

// Recovery records travel as maps holding exactly the fields present, in the
// order retryable, retry_after_seconds, max_attempts, escalate_when.
Json recovery_info(bool retryable, std::optional<int> retry_after_seconds = std::nullopt,
                   std::optional<int> max_attempts = std::nullopt,
                   std::optional<std::string_view> escalate_when = std::nullopt);

}  // namespace vorn_tessary::id_regulation
