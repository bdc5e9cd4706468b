/*
 * Checks value rendering and date reading against golden pairs of input and expected text, and the
 * fast parser's refusals against inline cases. The same value list runs through normalize_value
 * and through SimdView, so a change to one rendering alone shows up against the shared
 * expectations.
 */
#include "vorn_tessary/loader/json/internal/payload.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/loader/json/internal/payload_view.h"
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

TEST(NormalizeValue, TheFastParsersViewRendersTheSame) {
  size_t fast = 0;
  for (const Json& c : goldens()["values"]) {
    const std::string text = "[" + c[0].get<std::string>() + "]";
    SCOPED_TRACE(text);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    std::string padded = text;
    // The spare capacity lets parse_fast read this string in place instead of through a padded
    // copy.
    padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    if (!parse_fast(parser, padded, root)) continue;  // the exact reader's value: tested above
    ++fast;
    SimdView(root).for_each_item([&](const SimdView& v) {
      std::string out;
      v.append_normalized(out);
      EXPECT_EQ(out, c[1].get<std::string>());
    });
  }
  // Keeps the loop from passing by skipping: more than 25 values must reach the comparison.
  EXPECT_GT(fast, 25u);
}

TEST(ParseFast, LeavesToTheExactReaderWhatOnlyItAnswers) {
  const char* cases[] = {"\xEF\xBB\xBF[]",
                         "[NaN]",
                         "[1e400]",
                         "[18446744073709551616]",
                         "[\"\\ud800\"]",
                         "{\"a\": 1, \"a\": 2}",
                         "[{\"b\": [{\"x\": 1, \"x\": 1}]}]",
                         "[\"\xFF\"]"};
  // The nested case repeats a name with equal values, so the name alone must cause the refusal,
  // and below the top level too.
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    EXPECT_FALSE(parse_fast(parser, text, root));
  }
  std::string deep = std::string(1000, '[') + std::string(1000, ']');  // as deep as the exact reader goes
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  EXPECT_TRUE(parse_fast(parser, deep, root));
  // One more pair makes 1001 levels, which both readers refuse; the exact one raises the error.
  deep = "[" + deep + "]";
  EXPECT_FALSE(parse_fast(parser, deep, root));
  EXPECT_THROW(parse_exact(std::string(deep)), RecursionError);
}

TEST(FormatFetchedAt, AcceptsTheListedIsoFormsAsPythonReadsThem) {
  for (const Json& c : goldens()["fetched_at"]) {
    const std::string text = c[0].get<std::string>();
    SCOPED_TRACE(text);
    // A null expectation marks a text that must be refused.
    if (c[1].is_null()) {
      EXPECT_THROW(format_fetched_at(text), ValueError);
    } else {
      EXPECT_EQ(format_fetched_at(text), c[1].get<std::string>());
    }
  }
  // A number is refused by its type, before any date form is looked at.
  EXPECT_THROW(format_fetched_at(Json(20240506)), TypeError);
}

}  // namespace
}  // namespace vorn_tessary::loader::json
