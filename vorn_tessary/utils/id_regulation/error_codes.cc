/*
 * Converts regulation error kinds and codes between enum value and text through parallel tables
 * indexed by the enum's numeric value. The code and name tables expand the same catalogue include
 * as the enum, so position i means the same member in each of them. Converting to text is a plain
 * index, while converting back is a linear search for an exact match. recovery_info builds the
 * small map that describes how to retry or escalate.
 */
#include "vorn_tessary/utils/id_regulation/error_codes.h"

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::id_regulation {
namespace {

constexpr std::array<IDRegulationErrorKind, 3> kKinds = {
    IDRegulationErrorKind::ERROR, IDRegulationErrorKind::POLICY, IDRegulationErrorKind::DEGRADATION};
constexpr std::array<std::string_view, 3> kKindTexts = {"error", "policy", "degradation"};
constexpr std::array<std::string_view, 3> kKindNames = {"ERROR", "POLICY", "DEGRADATION"};

// The size 63 is written by hand in the header. Extra catalogue rows stop the build, but missing
// rows would compile and fill the tail with the first code here and with empty names in
// kCodeNames.
constexpr std::array<IDRegulationErrorCode, kErrorCodeCount> kCodes = {
#define VT_ID_REGULATION_ERROR(Class, Code, ...) IDRegulationErrorCode::Code,
#define VT_ID_REGULATION_ERROR_WITH_CTOR VT_ID_REGULATION_ERROR
#include "vorn_tessary/utils/id_regulation/error_catalog.inc"
#undef VT_ID_REGULATION_ERROR_WITH_CTOR
#undef VT_ID_REGULATION_ERROR
};

constexpr std::array<std::string_view, kErrorCodeCount> kCodeNames = {
#define VT_ID_REGULATION_ERROR(Class, Code, ...) #Code,
#define VT_ID_REGULATION_ERROR_WITH_CTOR VT_ID_REGULATION_ERROR
#include "vorn_tessary/utils/id_regulation/error_catalog.inc"
#undef VT_ID_REGULATION_ERROR_WITH_CTOR
#undef VT_ID_REGULATION_ERROR
};

const std::array<std::string, kErrorCodeCount>& code_texts() {
  // Built once on first use and kept until exit, so the string_views that to_string returns stay
  // valid. PARSE_FAILED becomes VORN-KRV-PARSE-FAILED.
  static const std::array<std::string, kErrorCodeCount> texts = [] {
    std::array<std::string, kErrorCodeCount> out;
    for (size_t i = 0; i < kErrorCodeCount; ++i) {
      std::string text = "VORN-KRV-";
      for (char c : kCodeNames[i]) text += c == '_' ? '-' : c;
      out[i] = std::move(text);
    }
    return out;
  }();
  return texts;
}

}  // namespace

// The kind indexes the table without a bounds check, so kKinds, kKindTexts and kKindNames must
// keep the enum's order.
std::string_view to_string(IDRegulationErrorKind kind) { return kKindTexts[static_cast<size_t>(kind)]; }

std::string_view kind_name(IDRegulationErrorKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

IDRegulationErrorKind error_kind_from_string(std::string_view text) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKindTexts[i] == text) return kKinds[i];
  }
  throw ValueError(repr_str(text) + " is not a valid IDRegulationErrorKind");
}

std::span<const IDRegulationErrorKind> all_error_kinds() { return kKinds; }

std::string_view to_string(IDRegulationErrorCode code) { return code_texts()[static_cast<size_t>(code)]; }

std::string_view code_name(IDRegulationErrorCode code) { return kCodeNames[static_cast<size_t>(code)]; }

std::optional<IDRegulationErrorCode> find_error_code(std::string_view text) {
  const auto& texts = code_texts();
  for (size_t i = 0; i < kErrorCodeCount; ++i) {
    if (texts[i] == text) return kCodes[i];
  }
  return std::nullopt;
}

IDRegulationErrorCode error_code_from_string(std::string_view text) {
  if (auto code = find_error_code(text)) return *code;
  throw ValueError(repr_str(text) + " is not a valid IDRegulationErrorCode");
}

std::span<const IDRegulationErrorCode> all_error_codes() { return kCodes; }

Json recovery_info(bool retryable, std::optional<int> retry_after_seconds, std::optional<int> max_attempts,
                   std::optional<std::string_view> escalate_when) {
  Json out = Json::object();
  out["retryable"] = retryable;
  // An absent option leaves its key out instead of storing null.
  if (retry_after_seconds) out["retry_after_seconds"] = *retry_after_seconds;
  if (max_attempts) out["max_attempts"] = *max_attempts;
  if (escalate_when) out["escalate_when"] = std::string(*escalate_when);
  return out;
}

}  // namespace vorn_tessary::id_regulation
