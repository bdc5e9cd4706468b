/*
 * Checks number format classing and the text of stored cell values against expected results. Two
 * tests walk the "formats" and "cells" lists of one JSON file, and the third spells out its own
 * cases for shared strings, missing values and refused literals. The parsed JSON is the only state
 * the tests share, and none changes it, so their order does not matter.
 */
#include "vorn_tessary/loader/xlsx/internal/cell_values.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::xlsx::internal {
namespace {

// The first call parses the file and later calls return the same object, so both table tests share
// one read.
const Json& goldens() {
  static const Json cases = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/xlsx/value_goldens.json");
  return cases;
}

TEST(CellValues, FormatTestsMatchOpenpyxl) {
  for (const Json& c : goldens()["formats"]) {
    const std::string code = c["code"].get<std::string>();
    SCOPED_TRACE(code);
    EXPECT_EQ(is_date_format(code), c["date"].get<bool>());
    EXPECT_EQ(is_timedelta_format(code), c["duration"].get<bool>());
  }
  // Built-in ids resolve to their codes; 14 is a date, 46 a duration.
  EXPECT_EQ(number_kind(builtin_format_code(14)), NumberKind::kDate);
  EXPECT_EQ(number_kind(builtin_format_code(46)), NumberKind::kDuration);
  EXPECT_EQ(number_kind(builtin_format_code(9)), NumberKind::kPlain);
  EXPECT_EQ(builtin_format_code(100), "General");
}

TEST(CellValues, TextsMatchOpenpyxlValues) {
  for (const Json& c : goldens()["cells"]) {
    const std::string type = c["type"].get<std::string>(), value = c["value"].get<std::string>();
    SCOPED_TRACE(type + " " + value + " " + c["kind"].get<std::string>());
    const std::string kind_name = c["kind"].get<std::string>();
    // A kind other than "date" or "duration" counts as plain, and below an epoch other than 1904
    // counts as 1900.
    const NumberKind kind = kind_name == "date"       ? NumberKind::kDate
                            : kind_name == "duration" ? NumberKind::kDuration
                                                      : NumberKind::kPlain;
    const Epoch epoch = c["epoch"].get<int>() == 1904 ? Epoch::k1904 : Epoch::k1900;
    EXPECT_EQ(cell_text(type, value, kind, epoch, {}), c["text"].get<std::string>());
  }
}

TEST(CellValues, SharedStringsEmptyValuesAndBadLiterals) {
  const std::vector<std::string> strings = {"zero", "one"};
  EXPECT_EQ(cell_text("s", "1", NumberKind::kPlain, Epoch::k1900, strings), "one");
  // No value, an empty one and an inline string (read by the reader) give none.
  EXPECT_EQ(cell_text("n", std::nullopt, NumberKind::kPlain, Epoch::k1900, strings), std::nullopt);
  // An empty value gives no text even under type "s", rather than a bad index.
  EXPECT_EQ(cell_text("s", "", NumberKind::kPlain, Epoch::k1900, strings), std::nullopt);
  EXPECT_EQ(cell_text("inlineStr", "x", NumberKind::kPlain, Epoch::k1900, strings), std::nullopt);
  // Two strings make 0 and 1 the valid indices, so 2 is the first past the end. The -1 below is
  // refused too: it does not count back from the end as a Python index would.
  EXPECT_THROW(cell_text("s", "2", NumberKind::kPlain, Epoch::k1900, strings), IndexError);
  EXPECT_THROW(cell_text("s", "-1", NumberKind::kPlain, Epoch::k1900, strings), IndexError);
  EXPECT_THROW(cell_text("n", "12abc", NumberKind::kPlain, Epoch::k1900, strings), ValueError);
  EXPECT_THROW(cell_text("n", "1.2.3", NumberKind::kDate, Epoch::k1900, strings), ValueError);
  EXPECT_THROW(cell_text("b", "yes", NumberKind::kPlain, Epoch::k1900, strings), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::loader::xlsx::internal
