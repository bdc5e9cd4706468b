/*
 * Turns the loosely typed JSON metadata of one element into a regulation record. The static reader
 * looks up each key with a default, then passes dates through the ISO parser and types and ids
 * through the porting functions, which share one table of retired codes. Date parsing checks text
 * shape first, then ranges, and week dates go through a day count so that they can cross year
 * boundaries. Unreadable input does not stop the read: a bad date becomes an empty optional plus a
 * failure record sent to a shared logger.
 */
#include "vorn_tessary/parser/id_regulation/models.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using Key = reg::RegulationParserMetadataKey;

// The logger is built on the first call and lives until program exit, so the pointer that
// parse_iso_date hands to the failure recorder stays valid.
const vorn_core::Logger& models_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.parser.id_regulation.models");
  return logger;
}

// Both porting functions read this table, so a row added here changes types and ids alike; the
// array size must grow with it.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kLegacyPermenMinistries = {{
    {"PMK", "KEUANGAN"},
    {"Permenaker", "KETENAGAKERJAAN"},
}};

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long days_from_civil(int y, int m, int d) {
  // January and February count as months of the preceding year, which puts the leap day at the
  // very end of the shifted year.
  y -= m <= 2;
  // Integer division truncates toward zero, so negative years are shifted by 399 to land in the
  // correct 400-year era.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  // Day of the March-based year, from 0: 17 December gives (153 * 9 + 2) / 5 + 16 = 291.
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves the origin to 1970-01-01. 2021-12-17 has era 5 and
  // doe 7961, giving 18978.
  return era * 146097 + doe - 719468;
}

CalendarDate civil_from_days(long z) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  // Removes the leap days from the day count before dividing by 365, so the last day of a leap
  // year does not spill into the next one.
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long y = yoe + era * 400;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  const long d = doy - (153 * mp + 2) / 5 + 1;
  const long m = mp + (mp < 10 ? 3 : -9);
  // Undoes the March shift: January and February belong to the following civil year.
  return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

// 1 = Monday ... 7 = Sunday.
int iso_weekday(long days) { return static_cast<int>(((days % 7) + 7 + 3) % 7) + 1; }

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Does no checking of its own: callers run digits first, and iso_text passes at most four
// characters, so the int cannot overflow.
int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::optional<CalendarDate> calendar(std::string_view y, std::string_view m, std::string_view d) {
  if (!digits(y) || !digits(m) || !digits(d)) return std::nullopt;
  const int year = number(y), month = number(m), day = number(d);
  // The month range is tested before days_in_month runs, because that function uses the month as
  // an array index.
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  return CalendarDate{year, month, day};
}

std::optional<CalendarDate> week_date(std::string_view y, std::string_view w, std::string_view d) {
  if (!digits(y) || !digits(w) || (!d.empty() && !digits(d))) return std::nullopt;
  // A week without a day means its Monday.
  const int year = number(y), week = number(w), day = d.empty() ? 1 : number(d);
  if (year < 1 || day < 1 || day > 7 || week < 1) return std::nullopt;
  // A year has 53 weeks when it starts on a Thursday, or on a Wednesday in a
  // leap year.
  const int jan1 = iso_weekday(days_from_civil(year, 1, 1));
  const int weeks = jan1 == 4 || (jan1 == 3 && is_leap_year(year)) ? 53 : 52;
  if (week > weeks) return std::nullopt;
  // 4 January always lies in ISO week 1, so stepping back to its Monday gives the start of the
  // week year. For 2021-W50-5 that Monday is 4 January itself, and adding 49 * 7 + 4 days gives
  // 2021-12-17.
  const long jan4 = days_from_civil(year, 1, 4);
  const long week1_monday = jan4 - (iso_weekday(jan4) - 1);
  CalendarDate out = civil_from_days(week1_monday + (week - 1) * 7 + (day - 1));
  // The result may fall outside the week year, as 2020-W53-5 is 2021-01-01, so the year range is
  // checked again after conversion.
  if (out.year < 1 || out.year > 9999) return std::nullopt;
  return out;
}

std::optional<CalendarDate> iso_text(std::string_view s) {
  if (s.size() == 10 && s[4] == '-' && s[7] == '-')
    return calendar(s.substr(0, 4), s.substr(5, 2), s.substr(8, 2));
  if (s.size() == 10 && s[4] == '-' && s[5] == 'W' && s[8] == '-')
    return week_date(s.substr(0, 4), s.substr(6, 2), s.substr(9, 1));
  if (s.size() == 8 && s[4] == '-' && s[5] == 'W') return week_date(s.substr(0, 4), s.substr(6, 2), "");
  if (s.size() == 8 && s[4] == 'W') return week_date(s.substr(0, 4), s.substr(5, 2), s.substr(7, 1));
  if (s.size() == 7 && s[4] == 'W') return week_date(s.substr(0, 4), s.substr(5, 2), "");
  // Must follow the two eight-character week forms, since calendar would reject their 'W' or '-'
  // as a non-digit.
  if (s.size() == 8) return calendar(s.substr(0, 4), s.substr(4, 2), s.substr(6, 2));
  return std::nullopt;
}

// The fallback covers only an absent key; a key stored as null returns null.
Json value_or(const Json& meta, Key key, Json fallback) {
  auto it = meta.find(to_string(key));
  return it == meta.end() ? std::move(fallback) : *it;
}

// Non-string items are dropped without a record, and a value that is not an array, null included,
// gives an empty list.
std::vector<std::string> text_entries(const Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const Json& item : value) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes kDays directly, so it must already be within 1 to 12.
  return m == 2 && is_leap_year(y) ? 29 : kDays[m - 1];
}

std::optional<CalendarDate> parse_iso_text(std::string_view text) { return iso_text(text); }

std::string CalendarDate::iso() const { return fmt::format("{:04d}-{:02d}-{:02d}", year, month, day); }

std::optional<CalendarDate> parse_iso_date(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Non-string values are turned into text first, so the integer 20211217 is read as the basic
  // calendar form.
  const std::string text = value.is_string() ? value.get<std::string>() : py_str(value);
  if (auto parsed = iso_text(text)) return parsed;
  reg::DateParseFailedError error(std::nullopt, {.context = {{"stage", "parser"},
                                                             {"operation", "parse_iso_date"},
                                                             {"reason", "invalid_value"},
                                                             {"field", "str"}}});
  reg::record_id_regulation_failure(error, {.logger = &models_logger()});
  return std::nullopt;
}

std::pair<Json, Json> port_legacy_legislation_type(const Json& legislation_type,
                                                   const Json& legislation_sub_type) {
  if (legislation_type.is_string()) {
    for (const auto& [code, ministry] : kLegacyPermenMinistries) {
      if (legislation_type.get_ref<const std::string&>() == code) {
        // The ministry replaces whatever sub-type was stored, since the retired code alone
        // determines it.
        return {std::string(to_string(LegislationType::PERMEN)), std::string(ministry)};
      }
    }
  }
  return {legislation_type, legislation_sub_type};
}

Json port_legacy_regulation_id(const Json& regulation_id) {
  if (!regulation_id.is_string()) return regulation_id;
  const std::string& id = regulation_id.get_ref<const std::string&>();
  if (id.empty()) return regulation_id;
  for (const auto& [code, ministry] : kLegacyPermenMinistries) {
    // The trailing space makes the code match as a whole word. "PMK 5/2021" becomes "Permen
    // KEUANGAN 5/2021", which matches no retired prefix, so porting twice changes nothing more.
    const std::string retired = std::string(code) + " ";
    if (id.starts_with(retired)) {
      return fmt::format("{} {} {}", to_string(LegislationType::PERMEN), ministry, id.substr(retired.size()));
    }
  }
  return regulation_id;
}

std::vector<std::string> port_legacy_regulation_ids(const std::vector<std::string>& regulation_ids) {
  std::vector<std::string> out;
  out.reserve(regulation_ids.size());
  for (const std::string& id : regulation_ids)
    out.push_back(port_legacy_regulation_id(id).get<std::string>());
  return out;
}

IDRegulationParserMetadata IDRegulationParserMetadata::from_element_metadata(const Json& meta_in) {
  static const Json kEmpty = Json::object();
  // Metadata that is not an object is read as empty, giving a record of defaults. The static
  // object lets the reference bind without a copy.
  const Json& meta = meta_in.is_object() ? meta_in : kEmpty;
  IDRegulationParserMetadata r;
  // Type and sub-type are ported as a pair because a retired type also sets the sub-type.
  auto [type, sub_type] = port_legacy_legislation_type(
      value_or(meta, Key::LEGISLATION_TYPE, std::string(to_string(LegislationType::UNKNOWN))),
      value_or(meta, Key::LEGISLATION_SUB_TYPE, nullptr));
  r.legislation_type = std::move(type);
  r.legislation_sub_type = std::move(sub_type);
  r.title = value_or(meta, Key::TITLE, "");
  r.regulation_number = value_or(meta, Key::NUMBER, std::string(UNKNOWN_REGULATION_NUMBER));
  r.year = value_or(meta, Key::YEAR, 0);
  r.is_amendment = value_or(meta, Key::IS_AMENDMENT, false);
  r.about = value_or(meta, Key::ABOUT, "");
  // An absent date arrives as null, which parse_iso_date returns as none without recording a
  // failure.
  r.date = parse_iso_date(value_or(meta, Key::DATE, nullptr));
  r.enacted_on = parse_iso_date(value_or(meta, Key::ENACTED_ON, nullptr));
  r.effective_date = parse_iso_date(value_or(meta, Key::EFFECTIVE_DATE, nullptr));
  r.amends_regulations = port_legacy_regulation_ids(reg::read_amends_regulations(
      meta, to_string(Key::AMENDS_REGULATIONS), to_string(Key::AMENDS_REGULATION)));
  r.revokes_regulations =
      port_legacy_regulation_ids(text_entries(value_or(meta, Key::REVOKES_REGULATIONS, nullptr)));
  r.legal_bases = port_legacy_regulation_ids(text_entries(value_or(meta, Key::LEGAL_BASES, nullptr)));
  r.regulation_id = port_legacy_regulation_id(value_or(meta, Key::ID, nullptr));
  r.version_tag = value_or(meta, Key::VERSION_TAG, nullptr);
  return r;
}

}  // namespace vorn_tessary::parser::id_regulation
