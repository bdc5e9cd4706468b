/*
 * Checks the chunk chain and, further down, the metadata enrichment generator on small lists of
 * element maps. The helpers element() and elements() build the input, and the tests compare the
 * returned maps and, where a path shows only in the log, the captured messages. A LogCapture has
 * to exist before the call whose messages it counts.
 */
#include "vorn_tessary/data_generator/chunk_relation_metadata_data_generator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/data_generator/metadata_enrichment_data_generator.h"

namespace vorn_tessary::data_generator {
namespace {

Json element(const std::string& text, Json extra = Json::object()) {
  Json md = {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2026-01-01 00:00:00"}};
  // Entries of extra replace the defaults of the same name.
  for (auto it = extra.begin(); it != extra.end(); ++it) md[it.key()] = it.value();
  return {{"text", text}, {"metadata", md}};
}

// first_extra goes to the first element alone, the one the generator consults for existing
// relations and a file id.
Json elements(size_t n, Json first_extra = Json::object()) {
  Json out = Json::array();
  for (size_t i = 0; i < n; ++i)
    out.push_back(element("t" + std::to_string(i), i == 0 ? first_extra : Json::object()));
  return out;
}

TEST(ChunkRelationMetadata, WritesOneChainInListOrder) {
  // Two of the six relation keys are not enough to pass through, so the old values get replaced.
  // Ten elements take the numbering into two digits.
  Json in = elements(10, {{"chunk_id", "old"}, {"file_id", "other"}});
  in[3]["metadata"]["file_id"] = "ignored";
  const Json out = ChunkRelationMetadataDataGenerator().generate(in, {{"file_id", "F"}});
  ASSERT_EQ(out.size(), 10u);
  const std::string base = "F-ChunkRelationMetadataDataGenerator-";
  const Json& second = out[1]["metadata"];
  EXPECT_EQ(second["chunk_id"], base + "2");
  EXPECT_EQ(second["previous_chunk"], base + "1");
  EXPECT_EQ(second["next_chunk"], base + "3");
  EXPECT_TRUE(second["order"].is_number_float());
  EXPECT_EQ(second["order"], 2.0);
  EXPECT_TRUE(second.contains("parent_chunk") && second["parent_chunk"].is_null());
  EXPECT_TRUE(second.contains("children_chunk") && second["children_chunk"].is_null());
  EXPECT_TRUE(out[0]["metadata"]["previous_chunk"].is_null());
  EXPECT_EQ(out[0]["metadata"]["chunk_id"], base + "1");  // an earlier id is replaced
  EXPECT_EQ(out[3]["metadata"]["file_id"], "F");          // one file id for all
  EXPECT_EQ(out[9]["metadata"]["chunk_id"], base + "10");
  EXPECT_EQ(out[9]["metadata"]["previous_chunk"], base + "9");
  EXPECT_TRUE(out[9]["metadata"]["next_chunk"].is_null());
  EXPECT_EQ(out[0]["structure"], "uncategorized");
}

TEST(ChunkRelationMetadata, PassesThroughWhenTheFirstElementHasTheSixKeys) {
  Json first = {{"file_id", nullptr},    {"chunk_id", nullptr},     {"previous_chunk", nullptr},
                {"next_chunk", nullptr}, {"parent_chunk", nullptr}, {"children_chunk", nullptr}};
  vorn_testing::LogCapture log;
  // The keys are present with null values, which is enough to count as already assigned.
  const Json in = elements(3, first);
  EXPECT_EQ(ChunkRelationMetadataDataGenerator().generate(in, {}), in);
  EXPECT_EQ(log.count("Chunk relation metadata already exists. Skipping assignment."), 1u);
  first.erase("children_chunk");  // one key short: every element is rewritten
  EXPECT_EQ(ChunkRelationMetadataDataGenerator().generate(elements(3, first), {})[2]["metadata"]["order"],
            3.0);
}

TEST(ChunkRelationMetadata, ResolvesTheFileId) {
  struct Case {
    Json option, first_file_id;
    std::string want_prefix;
  };
  const Case cases[] = {
      {"", "meta", "meta-"},                                  // an empty option counts as not given
      {nullptr, "", "-ChunkRelationMetadataDataGenerator-"},  // an empty metadata id is taken
      {7, "meta", "7-"},                                      // not validated: its text form names the chunks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option.dump());
    const Json out = ChunkRelationMetadataDataGenerator().generate(
        elements(2, {{"file_id", c.first_file_id}}), {{"file_id", c.option}});
    EXPECT_EQ(out[0]["metadata"]["chunk_id"].get<std::string>().rfind(c.want_prefix, 0), 0u);
    // A numeric option is stored as the number itself, 7 and not "7"; only the chunk ids use its
    // text form. The other rows fall back to the first element's id.
    EXPECT_EQ(out[1]["metadata"]["file_id"], c.option.is_number() ? c.option : c.first_file_id);
  }
}

TEST(ChunkRelationMetadata, WithoutFileIdEachRunMakesANewUuid4) {
  vorn_testing::LogCapture log;
  // A null file_id in the metadata counts as none, just like the missing key in the next run.
  const Json a = ChunkRelationMetadataDataGenerator().generate(elements(2, {{"file_id", nullptr}}), {});
  const Json b = ChunkRelationMetadataDataGenerator().generate(elements(2), {});
  const std::string id = a[0]["metadata"]["file_id"];
  // 32 lower-case hexadecimal digits of a version-4 UUID (variant 10xx).
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(id[12], '4');
  EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos);
  EXPECT_EQ(a[1]["metadata"]["file_id"], id);
  EXPECT_NE(b[0]["metadata"]["file_id"], id);  // the same elements again: another id
  EXPECT_EQ(log.count("No file_id provided. Generated UUID: " + id), 1u);
  EXPECT_EQ(
      log.count("No file_id provided. Generated UUID: " + b[0]["metadata"]["file_id"].get<std::string>()),
      1u);
}

TEST(ChunkRelationMetadata, EmptyAndMalformedInput) {
  vorn_testing::LogCapture log;
  EXPECT_EQ(ChunkRelationMetadataDataGenerator().generate(Json::array(), {}), Json::array());
  // The two records are the start line, written even for an empty list, and the reason for
  // skipping.
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[1].message,
            "Input elements are empty. Skipping chunk relation metadata assignment.");
  // An element without "metadata" fails in the conversion to records, before an assignment begins.
  EXPECT_THROW(ChunkRelationMetadataDataGenerator().generate(Json::array({{{"text", "x"}}}), {}), KeyError);
}

TEST(MetadataEnrichment, CollectsUnpackedMapsThenKeptValues) {
  // The first list names options whose maps are unpacked, the second those kept under their own
  // name. "second" overrides "first", so b is 3, and the null c is dropped. "tag" is in both:
  // unpacking gives "inner", then the kept value replaces it with the whole map. A false value is
  // still kept, and "unnamed" is ignored.
  MetadataEnrichmentDataGenerator g({{"first", "second", "tag"}}, {{"tag", "flag"}});
  const Json options = {{"first", {{"a", 1}, {"b", 2}}},
                        {"second", {{"b", 3}, {"c", nullptr}}},
                        {"tag", {{"tag", "inner"}}},
                        {"flag", false},
                        {"unnamed", 1}};
  EXPECT_EQ(g.collect_metadata(options),
            Json({{"a", 1}, {"b", 3}, {"tag", {{"tag", "inner"}}}, {"flag", false}}));
  // Starts with b = 0 and c = 9, so that the result shows a collected value replacing an old one
  // and a null leaving one alone.
  Json in = elements(1, {{"b", 0}, {"c", 9}});
  const Json md = g.generate(in, options)[0]["metadata"];
  EXPECT_EQ(md["b"], 3);
  EXPECT_EQ(md["c"], 9);  // a null entry neither sets nor removes a key
  EXPECT_EQ(md["a"], 1);
}

TEST(MetadataEnrichment, NothingCollectedLeavesTheListUnread) {
  MetadataEnrichmentDataGenerator g({{"extra"}}, {{"tag"}});
  // This element has no metadata and would fail conversion, so getting it back unchanged shows
  // that the list was not converted.
  const Json malformed = Json::array({{{"text", "no metadata"}}});
  // Three ways to collect nothing: no options, null options, and an empty map to unpack.
  for (const Json& options :
       {Json::object(), Json{{"extra", nullptr}, {"tag", nullptr}}, Json{{"extra", Json::object()}}}) {
    EXPECT_EQ(g.generate(malformed, options), malformed);
  }
  EXPECT_EQ(g.generate(Json::array(), {{"tag", "x"}}), Json::array());
  // An option meant for unpacking has to be a map; a string is refused instead of being skipped.
  EXPECT_THROW(g.generate(malformed, {{"extra", "not a map"}}), TypeError);
}

}  // namespace
}  // namespace vorn_tessary::data_generator
