// The document-level identity of one regulation: legislation types, the
// metadata record with its reader from element metadata, and the porting of
// retired legislation codes and id prefixes.
//   auto record = IDRegulationParserMetadata::from_element_metadata(meta);
//   record.regulation_id   // "PP 5/2021"
// Stored values are read as they are (a type stays its code text); only dates
// are parsed and only retired codes are ported. Pure apart from the failure
// records of unreadable dates and legacy keys.
#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/utils/string_enum.h"

namespace vorn_tessary::parser::id_regulation {

using vorn_tessary::EnumRow;
using vorn_tessary::from_text;
using vorn_tessary::members;
using vorn_tessary::to_string;

// clang-format off
#define VT_LEGISLATION_TYPES(X)                                                     \
  X(UNKNOWN, "UNKNOWN") X(SE, "SE") X(POJK, "POJK") X(PBI, "PBI") X(PADG, "PADG")   \
  X(PERMEN, "Permen") X(PERBPJS, "PerBPJS") X(PERDIRJEN, "Perdirjen")               \
  X(PERPPU, "Perppu") X(PP, "PP") X(PERPRES, "Perpres") X(KEP, "Kep")              \
  X(INPRES, "Inpres") X(INMEN, "Inmen") X(UUD, "UUD") X(UU, "UU")
// clang-format on
VT_STRING_ENUM(LegislationType, VT_LEGISLATION_TYPES)

// The number of a regulation whose number was not found.
inline constexpr std::string_view UNKNOWN_REGULATION_NUMBER = "UNKNOWN";

// A calendar date.
struct CalendarDate {
  int year = 1;
  int month = 1;
  int day = 1;
  // "YYYY-MM-DD".
  std::string iso() const;
  auto operator<=>(const CalendarDate&) const = default;
};

// Days in month m (1-12) of proleptic Gregorian year y.
int days_in_month(int y, int m);

// A complete ISO 8601 calendar date text ("2021-12-17", "20211217") or
// week date ("2021-W50-5", "2021W505"), as Python's date.fromisoformat
// reads it; none for anything else. Records nothing.
std::optional<CalendarDate> parse_iso_text(std::string_view text);

// A stored ISO 8601 date (extended or basic calendar form, or a week date),
// an integer spelling the basic form, or none. Anything unreadable gives none
// and records a DateParseFailedError.
std::optional<CalendarDate> parse_iso_date(const Json& value);

// The document metadata record. Scalar facts hold the stored JSON value as
// read (texts, numbers, flags, or null when stored without a value).
struct IDRegulationParserMetadata {
  Json title = "";
  Json regulation_number = std::string(UNKNOWN_REGULATION_NUMBER);
  Json year = 0;
  Json is_amendment = false;
  Json legislation_type = "UNKNOWN";  // a legislation-type code text
  Json legislation_sub_type = nullptr;
  Json about = "";
  std::optional<CalendarDate> date;
  std::optional<CalendarDate> enacted_on;
  std::optional<CalendarDate> effective_date;
  std::vector<std::string> amends_regulations;
  std::vector<std::string> revokes_regulations;
  std::vector<std::string> legal_bases;
  Json regulation_id = nullptr;
  Json version_tag = nullptr;

  // Reads the fifteen document-level keys of one element's metadata; a
  // missing key takes its default, a key stored without a value gives none.
  // Ports retired codes and ids; reads the amended list through the legacy
  // key fallback. Revoked and legal-basis lists keep their text entries.
  static IDRegulationParserMetadata from_element_metadata(const Json& meta);

  bool operator==(const IDRegulationParserMetadata&) const = default;
};

// (PERMEN, ministry) for a retired code ("PMK", "Permenaker"); any other pair
// unchanged.
std::pair<Json, Json> port_legacy_legislation_type(const Json& legislation_type,
                                                   const Json& legislation_sub_type);
// An id beginning with a retired prefix ("PMK ") in the current scheme
// ("Permen KEUANGAN "); anything else unchanged.
Json port_legacy_regulation_id(const Json& regulation_id);
// Each text id ported; a new list.
std::vector<std::string> port_legacy_regulation_ids(const std::vector<std::string>& regulation_ids);

}  // namespace vorn_tessary::parser::id_regulation
