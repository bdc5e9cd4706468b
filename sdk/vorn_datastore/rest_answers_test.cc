// How the REST store reads the engines' answers, without a server: error
// answers, _bulk replies and search replies.
#include "vorn_datastore/rest_answers.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"

namespace vorn_datastore::rest {
namespace {

// Sets the two fields raise_error_answer reads.
vorn_tessary::HttpResponse answer(long status, std::string body) {
  vorn_tessary::HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// The first answer has both the status and the type of a missing index; the cases after it each
// lack one or both and must stay plain store errors.
TEST(RestAnswers, ErrorAnswersBecomeStoreErrors) {
  try {
    raise_error_answer(
        "opensearch",
        answer(404, R"({"error":{"type":"index_not_found_exception","reason":"no such index [x]"}})"));
    FAIL();
  } catch (const StoreNotFoundError& e) {
    EXPECT_STREQ(e.what(),
                 "the opensearch server answered HTTP 404: index_not_found_exception: no such index [x]");
    EXPECT_EQ(e.status(), 404);
  }
  struct Case {
    long status;
    const char* body;
    const char* message;
  };
  // In turn: a 404 of another type, a body that is no JSON, and an error that is a string. The
  // last two leave the status alone in the message.
  const Case cases[] = {
      {404, R"({"error":{"type":"resource_not_found_exception","reason":"r"}})",
       "the opensearch server answered HTTP 404: resource_not_found_exception: r"},
      {500, "<html>gateway</html>", "the opensearch server answered HTTP 500"},
      {400, R"({"error":"plain"})", "the opensearch server answered HTTP 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      raise_error_answer("opensearch", answer(c.status, c.body));
      // Listed ahead of StoreError so that the more specific error is reported rather than taken
      // for the general one.
      FAIL();
    } catch (const StoreNotFoundError&) {
      ADD_FAILURE() << "a missing index only";
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.status(), c.status);
    }
  }
}

TEST(RestAnswers, TextThatIsNoJsonIsAStoreError) {
  // parse_reply turns the failure into a store error itself, while the other three go through
  // reading(). std::function gives lambdas of different types one element type.
  for (auto read : std::vector<std::function<void()>>{
           [] { parse_reply("elasticsearch", "{oops", 200); },
           [] { bulk_statuses("elasticsearch", "{oops"); },
           [] { scan_hits("elasticsearch", "{oops", nullptr, [](auto, auto, auto) {}); },
           [] { stored_of("elasticsearch", "", "{oops"); },
       }) {
    try {
      read();
      FAIL();
    } catch (const StoreError& e) {
      EXPECT_STREQ(e.what(), "the elasticsearch server answered something that is not JSON");
    }
  }
  // Empty text is the exception: it reads as an empty object instead of raising.
  EXPECT_EQ(parse_reply("elasticsearch", "", 200), Json::object());
}

TEST(RestAnswers, BulkIndexReplyFailsOnAnyRefusedItem) {
  // Passes on the text check alone, as the flag stands before the items.
  EXPECT_NO_THROW(check_bulk_reply("opensearch", R"({"took":3,"errors":false,"items":[{"index":{}}]})", 1));
  // Has no items, so the whole reply is searched for the flag.
  EXPECT_NO_THROW(check_bulk_reply("opensearch", R"({"errors":false})", 0));
  try {
    // Item a has no error, b has an object and c a string: two failures of three, with b described
    // because it comes first.
    check_bulk_reply("opensearch",
                     R"({"errors":true,"items":[{"index":{"_id":"a"}},)"
                     R"({"index":{"_id":"b","error":{"type":"mapper_parsing_exception","reason":"bad"}}},)"
                     R"({"index":{"_id":"c","error":"odd"}}]})",
                     3);
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "2 of 3 records were not written; first 'b': mapper_parsing_exception: bad");
  }
}

// The conflict on b carries an error object and still passes, because the status decides and not
// the presence of an error.
TEST(RestAnswers, BulkStatusesPassConflictsAndMissingRecords) {
  const std::string reply =
      R"({"items":[{"delete":{"_id":"a","status":200}},{"delete":{"_id":"b","status":409,"error":{}}},)"
      R"({"delete":{"_id":"c","status":404}}]})";
  EXPECT_EQ(bulk_statuses("opensearch", reply),
            (std::vector<std::pair<std::string, int>>{{"a", 200}, {"b", 409}, {"c", 404}}));
  // An empty reply gives an empty list, not a JSON error.
  EXPECT_TRUE(bulk_statuses("opensearch", "").empty());
  try {
    // Status 400 is neither a conflict nor a missing record, so the walk ends in an error that
    // carries the item's status.
    bulk_statuses("opensearch",
                  R"({"items":[{"index":{"_id":"d","status":400,"error":{"type":"t","reason":"r"}}}]})");
    FAIL();
  } catch (const StoreError& e) {
    EXPECT_STREQ(e.what(), "'d' was refused: t: r");
    EXPECT_EQ(e.status(), 400);
  }
}

TEST(RestAnswers, SearchHitsArriveAsTheirText) {
  // The second hit lacks an id in its source and a sort, and its metadata is a string, to exercise
  // each fallback.
  const std::string reply =
      R"({"hits":{"total":{"value":2,"relation":"eq"},"hits":[)"
      R"({"_id":"a","_source":{"id":"a","content":"x","metadata":{"k":1}},"sort":[1.0,"a"]},)"
      R"({"_id":"b","_source":{"content":"y","metadata":"odd"}}]}})";
  int64_t total = 0;
  std::vector<StoredChunk> records;
  std::vector<std::string> sorts;
  scan_hits("opensearch", reply, &total,
            [&](std::string_view id, std::string_view source, std::string_view sort) {
              // The record is built within the callback, which copies the text out of the views.
              records.push_back(stored_of("opensearch", id, source));
              sorts.emplace_back(sort);
            });
  EXPECT_EQ(total, 2);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, "a");
  EXPECT_EQ(records[0].content, "x");
  EXPECT_EQ(records[0].metadata_json, R"({"k":1})");
  EXPECT_EQ(records[1].id, "b");  // from the hit when the source has none
  // Metadata that is not an object is dropped, and the empty tree stands in for it.
  EXPECT_EQ(records[1].metadata_json, "");
  EXPECT_EQ(records[1].metadata, Json::object());
  // Sort values keep the spelling of the reply, 1.0 included; a hit without them gives empty text.
  EXPECT_EQ(sorts, (std::vector<std::string>{R"([1.0,"a"])", ""}));

  struct Case {
    const char* total;
    int64_t want;
  };
  // A lower bound is no count, so 10000 with "gte" gives -1, as null does; a bare integer is taken
  // as it is.
  for (const Case& c : {Case{R"({"value":10000,"relation":"gte"})", -1}, Case{"7", 7}, Case{"null", -1}}) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(total_of(Json::parse(c.total)), c.want);
  }
}

TEST(RestAnswers, VectorFieldAndTasksAreReadFromTheirReplies) {
  // Holds every step of the path that vector_field_of follows below the index name.
  const VectorField dense = vector_field_of(Json::parse(
      R"({"docs":{"mappings":{"embedding":{"mapping":{"embedding":{"type":"dense_vector","dims":3}}}}}})"));
  EXPECT_TRUE(dense.dense);
  EXPECT_EQ(dense.dims, 3);
  // The walk stops at the first "embedding", leaving the default field.
  EXPECT_FALSE(vector_field_of(Json::parse(R"({"docs":{"mappings":{}}})")).dense);

  // Task t2 has no headers, so the search for "other" also covers a task that cannot be matched.
  const Json tasks =
      Json::parse(R"({"nodes":{"n1":{"tasks":{"t1":{"headers":{"X-Opaque-Id":"mark"}},"t2":{}}}}})");
  EXPECT_TRUE(tasks_running(tasks, "mark"));
  EXPECT_FALSE(tasks_running(tasks, "other"));
  // A reply without nodes counts as nothing running.
  EXPECT_FALSE(tasks_running(Json::object(), "mark"));
}

TEST(RestAnswers, KnnScoresComeBackAsCosines) {
  struct Case {
    double score, cosine;
  };
  // Covers both branches and their border: 1.0 takes the upper one and gives 0, while 0.5 takes
  // the lower one, 1 - 1 / 0.5 = -1.
  for (const Case& c : {Case{2.0, 1.0}, Case{1.5, 0.5}, Case{1.0, 0.0}, Case{0.5, -1.0}, Case{0.8, -0.25}}) {
    SCOPED_TRACE(c.score);
    // Compares within a few units in the last place, since 0.8 has no exact binary form.
    EXPECT_DOUBLE_EQ(knn_cosine(c.score), c.cosine);
  }
}

}  // namespace
}  // namespace vorn_datastore::rest
