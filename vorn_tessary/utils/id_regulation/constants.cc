/*
 * Cuts the per-element keys out of RegulationParserMetadataKey by declaration order, so moving a
 * member across STRUCTURE or TITLE changes the result, and finds verbs by exact text.
 */
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::id_regulation {

std::vector<RegulationParserMetadataKey> structural_keys() {
  std::vector<RegulationParserMetadataKey> out;
  bool inside = false;
  for (const auto& row : members<RegulationParserMetadataKey>()) {
    // The order of the three tests leaves both bounds out: CHAPTER_NUMBER comes first,
    // INSTRUCTION_NUMBER last.
    if (row.value == RegulationParserMetadataKey::TITLE) break;
    if (inside) out.push_back(row.value);
    if (row.value == RegulationParserMetadataKey::STRUCTURE) inside = true;
  }
  return out;
}

const std::vector<RegulationParserMetadataKey>& STRUCTURAL_METADATA_KEYS() {
  static const std::vector<RegulationParserMetadataKey> keys = structural_keys();
  return keys;
}

std::optional<AmendmentOperation> operation_for_verb(std::string_view lower_verb) {
  for (const auto& [verb, op] : OPERATION_MAP) {
    if (verb == lower_verb) return op;
  }
  return std::nullopt;
}

}  // namespace vorn_tessary::id_regulation
