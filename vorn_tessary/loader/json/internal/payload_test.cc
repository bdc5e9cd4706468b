#include "vorn_tessary/loader/json/internal/payload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::loader::json {
namespace {

const Json& goldens() {
  static const Json g = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/json_loaders/goldens.json");
  return g;
}

TEST(NormalizeValue, RendersAsPythonStrAndJsonDumps) {
  for (const Json& c : goldens()["values"]) {
    const std::string text = c[0].get<std::string>();
    SCOPED_TRACE(text);
    const Json value = loads(text);
    EXPECT_EQ(normalize_value(&value), c[1].get<std::string>());
  }
  EXPECT_EQ(normalize_value(nullptr), "");  // an absent member
}

TEST(FormatFetchedAt, AcceptsTheListedIsoFormsAsPythonReadsThem) {
  for (const Json& c : goldens()["fetched_at"]) {
    const std::string text = c[0].get<std::string>();
    SCOPED_TRACE(text);
    if (c[1].is_null()) {
      EXPECT_THROW(format_fetched_at(text), ValueError);
    } else {
      EXPECT_EQ(format_fetched_at(text), c[1].get<std::string>());
    }
  }
  EXPECT_THROW(format_fetched_at(Json(20240506)), TypeError);
}

}  // namespace
}  // namespace vorn_tessary::loader::json
