/*
 * Pins how ids are scoped to an index, from one id up to node records, edge records and the Cypher
 * predicate. The later tests lean on the first: the records and the chunk parameters are expected
 * to carry the same "idx:" prefix that the plain id builder gives.
 */
#include "vorn_tessary/utils/id_regulation/graph_namespace_utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"

namespace vorn_tessary {
namespace {

TEST(GraphNamespace, PrefixesIdsOnce) {
  EXPECT_EQ(build_namespaced_id("article:PP 5/2021:12", "prod"), "prod:article:PP 5/2021:12");
  EXPECT_EQ(build_namespaced_id("prod:article:PP 5/2021:12", "prod"), "prod:article:PP 5/2021:12");
  EXPECT_EQ(build_namespaced_id("article:PP 5/2021:12", std::nullopt), "article:PP 5/2021:12");
  // An empty name still counts as a name, so the id gains a bare ":" in front; std::nullopt is
  // what turns prefixing off.
  EXPECT_EQ(build_namespaced_id("article:PP 5/2021:12", ""), ":article:PP 5/2021:12");
  // A prefix of another index is plain text to this one, so it is kept and "prod:" goes in front
  // of it.
  EXPECT_EQ(build_namespaced_id("staging:chunk-7", "prod"), "prod:staging:chunk-7");
}

TEST(GraphNamespace, RefusesIndexNamesThatAreNodeIdPrefixes) {
  // Under the index "article" the Article node "article:PP 5/2021:5" would
  // pass as already namespaced and share its id with the node whose raw id is
  // "PP 5/2021:5".
  for (const char* name :
       {"article", "chunk", "regulation", "article_version", "clause", "article:PP 5/2021"}) {
    SCOPED_TRACE(name);
    // A try block stands here because EXPECT_THROW discards the exception, and its context has to
    // be inspected.
    try {
      build_namespaced_id("PP 5/2021:5", std::string(name));
      ADD_FAILURE() << "accepted";
    } catch (const id_regulation::IndexInvalidArgumentError& e) {
      EXPECT_EQ(e.context()["field"], "index_name");
    }
    EXPECT_THROW(build_namespaced_node_dict({{"id", "x"}}, std::string(name)),
                 id_regulation::IndexInvalidArgumentError);
    EXPECT_THROW(build_cypher_chunk_id_match("c-1", name), id_regulation::IndexInvalidArgumentError);
  }
  // The refusal is by whole, case-sensitive name: "articles" and "chunky" merely start with a
  // reserved word, and "Article" differs in case.
  for (const char* name : {"articles", "Article", "prod", "chunky"}) {
    EXPECT_NO_THROW(build_namespaced_id("x", std::string(name))) << name;
  }
}

TEST(GraphNamespace, NodeAndEdgeRecords) {
  const Json version = {{"id", "av:1"},
                        {"type", "ArticleVersion"},
                        {"properties", {{"id", "av:1"}, {"article_id", "a:1"}, {"chunk_id", "c-1"}}}};
  // "chunk_id" keeps its raw value inside the properties, while "id" and "article_id" are
  // rewritten.
  EXPECT_EQ(build_namespaced_node_dict(version, "idx"),
            (Json{{"id", "idx:av:1"},
                  {"type", "ArticleVersion"},
                  {"properties", {{"id", "idx:av:1"}, {"article_id", "idx:a:1"}, {"chunk_id", "c-1"}}}}));
  // A record without "properties" does not gain an empty one.
  EXPECT_EQ(build_namespaced_node_dict({{"id", "r"}}, "idx"), (Json{{"id", "idx:r"}}));
  EXPECT_EQ(build_namespaced_node_dict(version, std::nullopt), version);
  const Json edge = {
      {"type", "CITES"}, {"source", "a"}, {"target", "b"}, {"properties", {{"chunk_id", "c"}}}};
  EXPECT_EQ(
      build_namespaced_edge_dict(edge, "idx"),
      (Json{
          {"type", "CITES"}, {"source", "idx:a"}, {"target", "idx:b"}, {"properties", {{"chunk_id", "c"}}}}));
  EXPECT_THROW(build_namespaced_node_dict({{"type", "Chunk"}}, "idx"), KeyError);
  EXPECT_THROW(build_namespaced_edge_dict({{"source", "a"}}, "idx"), KeyError);
}

TEST(GraphNamespace, ChunkLookupPredicate) {
  auto [raw, raw_params] = build_cypher_chunk_id_match("c-1", "idx", false);
  EXPECT_EQ(raw, "(c.id = $chunk_id)");
  EXPECT_EQ(raw_params, (Json{{"chunk_id", "c-1"}, {"index_name", "idx"}}));
  auto [dual, params] = build_cypher_chunk_id_match("c-1", "idx");
  EXPECT_EQ(dual, "(c.id = $namespaced_chunk_id OR c.id = $chunk_id)");
  EXPECT_EQ(params["namespaced_chunk_id"], "idx:c-1");
  // An id that already carries the prefix is not prefixed twice, so a caller may pass either form.
  EXPECT_EQ(build_cypher_chunk_id_match("idx:c-1", "idx").second["namespaced_chunk_id"], "idx:c-1");
}

}  // namespace
}  // namespace vorn_tessary
