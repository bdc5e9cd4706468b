/*
 * Pins how regulation metadata is read from an element's JSON and how legacy type names and
 * identifiers are rewritten on the way in. Whole records go through `from_element_metadata`, while
 * the date and porting helpers are also called directly. Where reports matter, a `FailureCapture`
 * is constructed before the first read, because its lists hold what the later calls report.
 * Expected values cover both the result and the number of failures or warnings.
 */
#include "vorn_tessary/parser/id_regulation/models.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;

// Lookup by text is case-sensitive and uses the stored spelling: "PERMEN" is the enumerator's
// name, not its text, so it finds nothing. The size check fails when a type is added or removed.
TEST(LegislationTypes, CodesAreTheStoredTexts) {
  EXPECT_EQ(members<LegislationType>().size(), 16u);
  EXPECT_EQ(to_string(LegislationType::PERMEN), "Permen");
  EXPECT_EQ(to_string(LegislationType::PERBPJS), "PerBPJS");
  EXPECT_EQ(from_text<LegislationType>("UU"), LegislationType::UU);
  EXPECT_EQ(from_text<LegislationType>("PERMEN"), std::nullopt);
}

TEST(MetadataRecord, EmptyMetadataReadsAsDefaults) {
  reg::FailureCapture capture;
  const auto r = IDRegulationParserMetadata::from_element_metadata(Json::object());
  EXPECT_EQ(r, IDRegulationParserMetadata{});
  EXPECT_EQ(r.regulation_number, "UNKNOWN");
  EXPECT_EQ(r.legislation_type, "UNKNOWN");
  EXPECT_TRUE(capture.failures.empty());
  EXPECT_EQ(IDRegulationParserMetadata::from_element_metadata({{"regulation_title", nullptr}}).title,
            nullptr);
}

// Week dates without a day mean the Monday: week 1 of 2021 starts on January 4, so W02 gives
// January 11 and W02 day 5 gives January 15. Week 53 of 2020 runs into 2021, whereas 2021 has only
// 52 weeks.
TEST(MetadataRecord, DatesAreReadInIsoForms) {
  reg::FailureCapture capture;
  struct Case {
    Json value;
    std::optional<CalendarDate> want;
  };
  const Case cases[] = {
      {"2021-01-15", CalendarDate{2021, 1, 15}},
      {"20210115", CalendarDate{2021, 1, 15}},
      {20210115, CalendarDate{2021, 1, 15}},
      {"2021-W02", CalendarDate{2021, 1, 11}},
      {"2021W025", CalendarDate{2021, 1, 15}},
      {"2020-W53-7", CalendarDate{2021, 1, 3}},
      {"2021-02-29", std::nullopt},
      {"2021-01-15T00:00:00", std::nullopt},
      {" 2021-01-15", std::nullopt},
      {"2021-W53", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_iso_date(c.value), c.want) << c.value.dump();
  }
  // Five cases give no date but only four are failures: null counts as a missing value and is not
  // reported.
  ASSERT_EQ(capture.failures.size(), 4u);
  EXPECT_EQ(capture.failures[0]["code"], "VORN-KRV-DATE-PARSE-FAILED");
  EXPECT_EQ(capture.failures[0]["context"], (Json{{"stage", "parser"},
                                                  {"operation", "parse_iso_date"},
                                                  {"reason", "invalid_value"},
                                                  {"field", "str"}}));

  // Cleared so that the count below covers this one record. A bad date leaves its own field empty
  // and does not stop the later dates from being read.
  capture.failures.clear();
  const auto r = IDRegulationParserMetadata::from_element_metadata(
      {{"regulation_date", "2021-02-29"}, {"regulation_enacted_on", "2021-03-01"}});
  EXPECT_EQ(r.date, std::nullopt);
  EXPECT_EQ(r.enacted_on, (CalendarDate{2021, 3, 1}));
  EXPECT_EQ(capture.failures.size(), 1u);
}

TEST(MetadataRecord, WritesAndReadsBackWithPorting) {
  reg::FailureCapture capture;
  const auto r = IDRegulationParserMetadata::from_element_metadata(
      {{"regulation_legislation_type", "PMK"},
       {"regulation_legislation_sub_type", "OTHER"},
       {"regulation_id", "PMK 136/2023"},
       {"regulation_amends_regulations", Json::array()},
       {"regulation_amends_regulation", "PMK 1/2020"},
       {"regulation_revokes_regulations", {"PMK 1/2020", "", "PP 5/2021"}},
       {"regulation_legal_bases", nullptr}});
  // The legacy type decides the sub type too, replacing the "OTHER" that was supplied.
  EXPECT_EQ(r.legislation_type, "Permen");
  EXPECT_EQ(r.legislation_sub_type, "KEUANGAN");
  EXPECT_EQ(r.regulation_id, "Permen KEUANGAN 136/2023");
  // A plural list that is present wins over the singular key, even when it is empty, and then no
  // warning is given.
  EXPECT_TRUE(r.amends_regulations.empty());
  EXPECT_EQ(r.revokes_regulations, (std::vector<std::string>{"Permen KEUANGAN 1/2020", "", "PP 5/2021"}));
  EXPECT_TRUE(r.legal_bases.empty());
  EXPECT_TRUE(capture.warnings.empty());

  // With only the singular key present, its text becomes a one-entry list, is ported like other
  // identifiers, and causes one warning.
  const auto legacy = IDRegulationParserMetadata::from_element_metadata(
      {{"regulation_amends_regulation", "Permenaker 5/2020"}});
  EXPECT_EQ(legacy.amends_regulations, (std::vector<std::string>{"Permen KETENAGAKERJAAN 5/2020"}));
  EXPECT_EQ(capture.warnings.size(), 1u);
}

TEST(LegacyPorting, TypesAndIds) {
  EXPECT_EQ(port_legacy_legislation_type("PMK", nullptr), (std::pair<Json, Json>{"Permen", "KEUANGAN"}));
  EXPECT_EQ(port_legacy_legislation_type("Permenaker", "X"),
            (std::pair<Json, Json>{"Permen", "KETENAGAKERJAAN"}));
  // Values that are not an exact legacy name pass through with their sub type untouched, including
  // lower-case "pmk" and null.
  for (const Json& same : {Json("Permen"), Json("UNKNOWN"), Json("pmk"), Json(nullptr)}) {
    EXPECT_EQ(port_legacy_legislation_type(same, "KEUANGAN"), (std::pair<Json, Json>{same, "KEUANGAN"}));
  }
  EXPECT_EQ(port_legacy_regulation_id("PMK 136/2023"), "Permen KEUANGAN 136/2023");
  EXPECT_EQ(port_legacy_regulation_id("Permenaker 5/2020"), "Permen KETENAGAKERJAAN 5/2020");
  // An identifier is rewritten only when the legacy name is followed by a space and more text. One
  // already in the new form is unchanged, so porting twice gives the same result.
  for (const Json& same : {Json("PMK"), Json("PMK136/2023"), Json("PMK-136/2023"), Json("PP 5/2021"),
                           Json(""), Json(nullptr), Json("Permen KEUANGAN 136/2023")}) {
    EXPECT_EQ(port_legacy_regulation_id(same), same);
  }
}

}  // namespace
}  // namespace vorn_tessary::parser::id_regulation
