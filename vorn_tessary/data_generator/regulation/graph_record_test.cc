/*
 * Checks the graph records without a document, on chunk values built by hand: that key texts tell
 * values apart, that a node's JSON keeps its key order, and that omissions are summed per code.
 */
#include "vorn_tessary/data_generator/regulation/graph_record.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"

namespace vorn_tessary::data_generator::regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;

ChunkValue chunk_text(std::string_view text) {
  ChunkValue v;
  v.kind = ChunkValue::Kind::text;
  v.text = text;
  return v;
}

ChunkValue chunk_integer(long long n) {
  ChunkValue v;
  v.kind = ChunkValue::Kind::integer;
  v.integer = n;
  return v;
}

// The de-duplication keys: one text is one key wherever it came from (built
// here, a static name, a chunk's own value); a number is never its digits.
TEST(GraphValue, KeyTextIsOneKeyPerValue) {
  const ChunkValue text = chunk_text("1"), number = chunk_integer(1);
  const std::string key = GraphValue::of_text("1").key_text();
  EXPECT_EQ(GraphValue::of_fixed("1").key_text(), key);
  EXPECT_EQ(GraphValue(text).key_text(), key);
  // The text gives `s1` and the number its JSON form `1`, so the two stay distinct ids.
  EXPECT_NE(GraphValue(number).key_text(), key);
  EXPECT_NE(GraphValue::of_flag(true).key_text(), GraphValue(number).key_text());
  EXPECT_NE(GraphValue(nullptr).key_text(), GraphValue::of_text("null").key_text());
}

TEST(GraphNode, WritesItsKeysInOrder) {
  GraphNode n{GraphValue::of_fixed("Pasal 1"), reg::NodeLabel::ARTICLE, {}};
  // `nullptr` turns into a null GraphValue, which must be written as null and not left out.
  n.properties.add("number", GraphValue::of_fixed("1")).add("title", nullptr);
  n.properties.set("number", GraphValue::of_fixed("1A"));  // replaced where it is
  EXPECT_EQ(n.to_json().dump(),
            R"({"id":"Pasal 1","type":"Article","properties":{"number":"1A","title":null}})");
}

TEST(GraphGenerationMeta, CountsOmissionsPerCodeInCodeOrder) {
  using Code = reg::IDRegulationErrorCode;
  GraphGenerationMeta meta;
  // This leaves an entry of 0 in the map, which must show neither in `empty` nor in the two
  // omissions expected below.
  meta.add_omission(Code::ROMAN_PARSE_FAILED, 0);
  EXPECT_TRUE(meta.empty());  // a count of 0 is no omission
  meta.add_omission(Code::PARSE_FAILED, 2);
  meta.add_omission(Code::DATE_PARSE_FAILED);
  // The default count of 1 goes on top of the 2 above, so PARSE_FAILED ends at 3 and
  // DATE_PARSE_FAILED at 1.
  meta.add_omission(Code::PARSE_FAILED);
  EXPECT_FALSE(meta.empty());
  const Json dict = meta.to_dict();
  const Json& omissions = dict["omissions"];
  ASSERT_EQ(omissions.size(), 2u);
  // The order comes from comparing the code texts, not from the order of the calls or of the enum.
  EXPECT_LT(omissions[0]["code"].get<std::string>(), omissions[1]["code"].get<std::string>());
  for (const Json& o : omissions) {
    const bool parse = o["code"] == std::string(reg::to_string(Code::PARSE_FAILED));
    EXPECT_EQ(o["count"], parse ? 3 : 1) << o.dump();
  }
  EXPECT_EQ(dict["errors"], Json::array());
}

}  // namespace
}  // namespace vorn_tessary::data_generator::regulation
