// What the REST store sends, without a server: the flattened metadata copy,
// the filters on it and the lines of _bulk bodies.
#include "vorn_datastore/rest_requests.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore::rest {
namespace {

// The terms of a copy field as the engine would index them.
std::vector<std::string> terms_of(const std::string& copy_field) {
  // A copy field is built to follow other fields, so it starts with a comma; substr(1) drops that
  // comma so that braces around the rest make a JSON object. An empty string would throw here.
  Json record = Json::parse("{" + copy_field.substr(1) + "}");
  return record.at(kFlatField).get<std::vector<std::string>>();
}

std::string term(const std::string& path, const std::string& keyword) {
  // The separator is NUL, so it is added as a counted string: as a C string it would end before
  // its first character and the path would run into the keyword.
  return path + std::string(1, kPathEnd) + keyword;
}

TEST(RestFlatCopy, EqualValuesShareOneTermAndLongOnesAreDigested) {
  EXPECT_EQ(flat_keyword(1), "n:1");
  EXPECT_EQ(flat_keyword(1.0), "n:1");
  EXPECT_EQ(flat_keyword(true), "n:1");
  // The prefix keeps the text "1" apart from the number 1, whose term is "n:1".
  EXPECT_EQ(flat_keyword("1"), "s:1");
  EXPECT_EQ(flat_keyword(1.5), "n:1.5");
  EXPECT_EQ(flat_keyword(Json::array({1, "a"})), "j:[1,\"a\"]");
  EXPECT_EQ(flat_keyword(nullptr), "");
  // 2000 characters are past kMaxKeyword (1024), so the digest form is expected: "h:" and the 64
  // hex digits of a SHA-256, 66 characters whatever the value's length.
  const std::string digested = flat_keyword(std::string(2000, 'x'));
  EXPECT_EQ(digested.substr(0, 2), "h:");
  EXPECT_EQ(digested.size(), 2 + 64u);
}

// The copy made from a metadata tree and the one made from its stored text
// must hold the same terms in the same order: filters find records written
// either way.
TEST(RestFlatCopy, TreeAndTextGiveTheSameTerms) {
  // The checks after the loop pick cases[2] and cases[3] by position, so a new case belongs at the
  // end.
  const char* cases[] = {
      R"({})",
      R"({"file_id":"f","chunk_id":"c","order":3,"lang":"id"})",
      R"({"file_id":7,"order":"first","page":1.0,"ok":true})",  // mapped keys of another kind
      R"({"a":{"b":{"c":1}},"list":[1,2],"gone":null})",
      R"({"":1,"a.b":2,"x\u0000y":3,"fine":"v"})",  // keys no filter path can name
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    std::string from_tree, from_text;
    append_flat_copy(Json::parse(text), from_tree);
    append_flat_copy_text(text, from_text);
    // Compares the raw text, so a difference in order or escaping fails too, not only a missing
    // term.
    EXPECT_EQ(from_tree, from_text);
  }
  // Agreement alone would also hold if both functions were wrong in the same way, so two cases are
  // checked against terms written out by hand.
  std::string out;
  append_flat_copy(Json::parse(cases[2]), out);
  EXPECT_EQ(terms_of(out), (std::vector<std::string>{term("file_id", "n:7"), term("order", "s:first"),
                                                     term("page", "n:1"), term("ok", "n:1")}));
  out.clear();
  append_flat_copy(Json::parse(cases[3]), out);
  // Each object on the way down gets its own "o:" term, and the null under "gone" leaves none.
  EXPECT_EQ(terms_of(out), (std::vector<std::string>{term("a", "o:"), term("a.b", "o:"), term("a.b.c", "n:1"),
                                                     term("list", "j:[1,2]")}));
}

TEST(RestQuery, FiltersGoToTheirFieldsOrTheCopy) {
  struct Case {
    Filter filter;
    const char* want;
  };
  // A mapped key uses its own field only while the value has the mapped kind: file_id "f" does, 7
  // goes to the copy, and a list holding both is split into two clauses of which one must match. A
  // null filter on an unmapped key excludes every term starting with its path; the NUL closing
  // that prefix keeps "lang" from also matching a key such as "language".
  const Case cases[] = {
      {F::eq("id", "a"), R"({"ids":{"values":["a"]}})"},
      {F::in("id", Json::array({"a", "b"})), R"({"ids":{"values":["a","b"]}})"},
      {F::eq("content", "hello"), R"({"term":{"content":"hello"}})"},
      {F::eq("metadata.file_id", "f"), R"({"term":{"metadata.file_id":"f"}})"},
      {F::eq("metadata.file_id", 7), R"({"term":{"vt_metadata":"file_id\u0000n:7"}})"},
      {F::eq("metadata.order", 2), R"({"term":{"metadata.order":2}})"},
      {F::eq("metadata.lang", "id"), R"({"term":{"vt_metadata":"lang\u0000s:id"}})"},
      {F::eq("metadata.a.b", true), R"({"term":{"vt_metadata":"a.b\u0000n:1"}})"},
      {F::eq("metadata.lang", nullptr), R"({"bool":{"must_not":{"prefix":{"vt_metadata":"lang\u0000"}}}})"},
      {F::eq("metadata.file_id", nullptr),
       R"({"bool":{"must_not":{"exists":{"field":"metadata.file_id"}}}})"},
      {F::in("metadata.file_id", Json::array({"f", 7})),
       R"({"bool":{"should":[{"terms":{"metadata.file_id":["f"]}},)"
       R"({"terms":{"vt_metadata":["file_id\u0000n:7"]}}],"minimum_should_match":1}})"},
      {F::and_(F::eq("id", "a"), F::eq("metadata.lang", "id")),
       R"({"bool":{"filter":[{"ids":{"values":["a"]}},{"term":{"vt_metadata":"lang\u0000s:id"}}]}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(query_of(c.filter), Json::parse(c.want));
  }
  EXPECT_EQ(query_of(std::optional<Filter>()), Json::parse(R"({"match_all":{}})"));
  EXPECT_THROW(query_of(F::eq("title", "x")), vorn_tessary::ValueError);
  EXPECT_THROW(query_of(F::eq("metadata.lang", Json::object())), vorn_tessary::ValueError);
}

TEST(RestBulkBody, IndexRecordCarriesCopyVectorAndMark) {
  Chunk c;
  // The quote in the id checks that it is escaped in both the action line and the record.
  c.id = "c\"1";
  c.content = "text";
  c.metadata = {{"file_id", "f"}, {"lang", "id"}};
  // Length 5, so the scaled vector is 3/5 and 4/5.
  const Vector v = {3, 4};
  std::string body;
  append_index_record(c, &v, "m1", "elasticsearch", body);
  // JSON text escapes newlines inside strings, so the first raw one ends the action line.
  const size_t end = body.find('\n');
  ASSERT_NE(end, std::string::npos);
  // The _bulk endpoint requires a newline after the last line as well.
  ASSERT_EQ(body.back(), '\n');
  EXPECT_EQ(Json::parse(body.substr(0, end)), Json::parse(R"({"index":{"_id":"c\"1"}})"));
  const Json record = Json::parse(body.substr(end + 1));
  EXPECT_EQ(record["id"], "c\"1");
  EXPECT_EQ(record["metadata"], c.metadata);
  // file_id holds a string and is served by its mapped field, so only lang appears in the copy.
  EXPECT_EQ(record[kFlatField], Json::array({term("lang", "s:id")}));
  EXPECT_EQ(record[kMarkField], "m1");
  // Unit length for Elasticsearch's inner product.
  EXPECT_EQ(record["embedding"], Json::parse("[0.6,0.8]"));

  // As given elsewhere; a value that is no number is written null.
  const Vector odd = {3, std::numeric_limits<float>::quiet_NaN()};
  // The function appends; without this the search for the first newline would find the earlier
  // record again.
  body.clear();
  append_index_record(c, &odd, "", "opensearch", body);
  const Json plain = Json::parse(body.substr(body.find('\n') + 1));
  EXPECT_EQ(plain["embedding"], Json::parse("[3.0,null]"));
  EXPECT_FALSE(plain.contains(kMarkField));

  c.id.clear();
  EXPECT_THROW(append_index_record(c, nullptr, "", "opensearch", body), vorn_tessary::ValueError);
}

TEST(RestSearchBody, KnnAsksForUnitQueryAndBoundedNeighbours) {
  // The query has length 2 and becomes [0, 1]; k of 50000 is cut to kMaxK, and so are the
  // candidates.
  const Json body = knn_body({0, 2}, 50000, F::eq("id", "a"), "elasticsearch");
  EXPECT_EQ(body["knn"]["query_vector"], Json::parse("[0.0,1.0]"));
  EXPECT_EQ(body["knn"]["k"], kMaxK);
  EXPECT_EQ(body["knn"]["num_candidates"], kMaxK);
  // The filter sits inside the knn clause, so neighbours are chosen among matching records instead
  // of being thinned out afterwards.
  EXPECT_EQ(body["knn"]["filter"], Json::parse(R"({"ids":{"values":["a"]}})"));
  // A small k still asks for 100 candidates, and a zero query, which has no length to divide by,
  // is accepted.
  EXPECT_EQ(knn_body({0, 0}, 3, std::nullopt, "elasticsearch")["knn"]["num_candidates"], 100);
}

}  // namespace
}  // namespace vorn_datastore::rest
