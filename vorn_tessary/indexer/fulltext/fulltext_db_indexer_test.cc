// The full-text indexer over the embedded store and over a store that fails on demand.
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/indexer/testing/db_indexer_testing.h"

namespace vorn_tessary::indexer {
namespace {

using namespace fixtures;
using vorn_testing::LogCapture;

// Follows one file of 45 chunks through its whole life in the embedded store; each step relies on
// the state the steps before it left.
TEST(FulltextDBIndexer, IndexesPagesPatchesUpdatesAndDeletes) {
  FulltextDBIndexer indexer;
  Json opts = fulltext_opts();
  EXPECT_EQ(indexer.index_file_chunks(elements("f", 45), "f", opts)["total"], 45);
  Json p0 = indexer.get_file_chunks("f", 0, 20, opts);
  // 45 chunks at 20 a page fill two pages and part of a third.
  EXPECT_EQ(p0["pagination"]["total_pages"], 3);
  EXPECT_EQ(chunk_ids(p0).front(), "f-1");
  EXPECT_FALSE(p0["chunks"][0]["metadata"].contains("em_invoker_kwargs"));
  // Pages count from 0, so page 2 is the last and holds the remaining 45 - 40 = 5 chunks.
  Json p2 = indexer.get_file_chunks("f", 2, 20, opts);
  EXPECT_EQ(p2["pagination"]["has_next"], false);
  EXPECT_EQ(p2["chunks"].size(), 5u);

  Json u = indexer.update_chunk(element("f", 3, "new text"), opts);
  EXPECT_EQ(u, (Json{{"success", true}, {"error_message", ""}, {"chunk_id", "f-3"}}));
  EXPECT_EQ(indexer.get_chunk("f-3", "f", opts)["text"], "new text");
  // Chunk 77 was never indexed. The answer still names the id asked for, with success false, and
  // nothing is raised.
  Json missing = indexer.update_chunk(element("f", 77), opts);
  EXPECT_EQ(missing["chunk_id"], "f-77");
  EXPECT_EQ(missing["success"], false);
  // The only key here is an identity key, which is dropped from the patch. The call succeeds, and
  // the chunk must still be found under file "f" by the next one.
  EXPECT_EQ(indexer.update_chunk_metadata("f-3", "f", {{"file_id", "x"}}, opts)["success"], true);
  EXPECT_EQ(indexer.update_chunk_metadata("f-3", "f", {{"k", {1, 2}}}, opts)["success"], true);
  // A list value has to come back as a list, not as its stored text.
  EXPECT_EQ(indexer.get_chunk("f-3", "f", opts)["metadata"]["k"], Json::array({1, 2}));
  EXPECT_EQ(indexer.update_chunk_metadata("nope", "f", {{"k", 1}}, opts)["success"], false);
  EXPECT_EQ(indexer.delete_file_chunks("f", opts)["success"], true);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 20, opts)["pagination"]["total_chunks"], 0);
}

TEST(FulltextDBIndexer, RaisesStoreErrorsAndChecksChunkIdentity) {
  Faults faults;
  LogCapture log;
  FulltextDBIndexer indexer(flaky_map(faults));
  Json opts = fulltext_opts("flaky");
  // An empty file_id counts as a missing one.
  Json no_file = element("f", 1);
  no_file["metadata"]["file_id"] = "";
  try {
    indexer.index_chunks(Json::array({no_file}), opts);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Missing required metadata field: 'file_id'");
  }
  // With max_retries 0 one refused write is the end; by default four attempts.
  faults.connection_failures = 1;
  // The one armed failure meets the one attempt allowed, so the store's own error reaches the
  // caller.
  opts["max_retries"] = 0;
  EXPECT_THROW(indexer.index_chunks(elements("f", 3), opts), StoreConnectionError);
  // Three refusals use up attempts 1 to 3, and the fourth, the last that max_retries 3 allows,
  // goes through.
  faults.connection_failures = 3;
  opts["max_retries"] = 3;
  EXPECT_EQ(indexer.index_chunks(elements("f", 250), opts)["total"], 250);
  EXPECT_EQ(log.count("Attempt 3 for batch #1 failed: refused"), 1u);
  // Attempts are logged only when they fail, so a successful fourth leaves no line.
  EXPECT_EQ(log.count("Attempt 4"), 0u);
  // A batch that fails for good in a file write keeps the earlier chunks.
  indexer.index_file_chunks(elements("f", 3), "f", opts);
  // Arms the very next write to fail. The RuntimeError is not retryable, so it ends the file write
  // at its first attempt although max_retries is still 3.
  faults.fail_write_number = faults.writes + 1;
  EXPECT_THROW(indexer.index_file_chunks(elements("f", 1), "f", opts), RuntimeError);
  // The replacement held one chunk and the earlier write three, so a total of 3 shows that the old
  // chunks stayed.
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 3);
  EXPECT_EQ(log.count("Batch #1 failed: RuntimeError: disk full"), 1u);
}

// The records' forms of the writes store what the maps' forms store, and
// check a chunk's identity as they do.
TEST(FulltextDBIndexer, RecordWritesStoreWhatMapWritesStore) {
  // What the map form stores is read back once and serves as the yardstick for each record form
  // below.
  FulltextDBIndexer indexer;
  Json opts = fulltext_opts();
  indexer.index_file_chunks(elements("m", 5), "m", opts);
  const Json maps = indexer.get_file_chunks("m", 0, 10, opts)["chunks"];
  for (bool whole_file : {true, false}) {
    SCOPED_TRACE(whole_file);
    // The file is emptied before each form is tried; otherwise chunks left by the previous write
    // could make the comparison pass.
    indexer.delete_file_chunks("m", opts);
    model::ElementList records = model::Element::from_list_dict(elements("m", 5));
    Json r = whole_file ? indexer.index_file_chunks(std::move(records), "m", opts)
                        : indexer.index_chunks(std::move(records), opts);
    EXPECT_EQ(r["total"], 5);
    EXPECT_EQ(indexer.get_file_chunks("m", 0, 10, opts)["chunks"], maps);
  }
  indexer.delete_file_chunks("m", opts);
  // Writing the records one at a time must give the same chunks in the same order as the bulk
  // forms.
  for (const Json& e : elements("m", 5)) indexer.index_chunk(model::Element::from_dict(e), opts);
  EXPECT_EQ(indexer.get_file_chunks("m", 0, 10, opts)["chunks"], maps);
  Json u = indexer.update_chunk(model::Element::from_dict(element("m", 3, "new text")), opts);
  EXPECT_EQ(u["chunk_id"], "m-3");
  EXPECT_EQ(indexer.get_chunk("m-3", "m", opts)["text"], "new text");
  Json no_file = element("m", 1);
  no_file["metadata"]["file_id"] = "";
  try {
    // Parsing accepts the empty file_id, so the error has to come from the indexer's own identity
    // check.
    indexer.index_chunks(model::ElementList(model::Element::from_list_dict(Json::array({no_file}))), opts);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Missing required metadata field: 'file_id'");
  }
}

// Missing settings come first, as KeyErrors; then the call's own option
// checks; then the settings' values, as ValueErrors. All three kinds of
// setting error are InvalidConfigErrors.
TEST(FulltextDBIndexer, ChecksSettingsInTheOrderCallersCatchThem) {
  FulltextDBIndexer indexer;
  const Json opts = fulltext_opts();
  // Builds a variant of the valid options: nullopt removes a key, while another value replaces it.
  // A nullptr thus leaves db_engine present but null, which is a different fault from an absent
  // key.
  const auto with = [&](std::vector<std::pair<const char*, std::optional<Json>>> changes) {
    Json o = opts;
    for (const auto& [key, value] : changes) {
      if (value)
        o[key] = *value;
      else
        o.erase(key);
    }
    return o;
  };
  // Lacks its chunk_id, to show that update_chunk reports a missing db_config before it looks at
  // the element.
  Json no_id = element("f", 1);
  no_id["metadata"].erase("chunk_id");
  struct Case {
    Json options;
    std::function<void(const Json&)> call;
    std::string want;
  };
  // Several cases carry two faults to pin down which is reported. A max_retries of -1 wins over an
  // empty db_engine but loses to an absent one, and a batch_size of 0 wins over an empty
  // db_config. "Elasticsearch" fails because engine names are matched by case.
  const Case cases[] = {
      {with({{"db_config", std::nullopt}}), [&](const Json& o) { indexer.get_chunk("c", "f", o); },
       "MissingConfigKeyError: db_config is required"},
      {with({{"db_config", std::nullopt}}), [&](const Json& o) { indexer.update_chunk(no_id, o); },
       "MissingConfigKeyError: db_config is required"},
      {with({{"db_engine", nullptr}}), [&](const Json& o) { indexer.delete_chunk("c", "f", o); },
       "InvalidConfigValueError: db_engine is required"},
      {with({{"db_engine", "Elasticsearch"}}),
       [&](const Json& o) { indexer.index_chunk(element("f", 1), o); },
       "InvalidConfigValueError: Unsupported fulltext db engine: Elasticsearch (known engines: chroma, "
       "elasticsearch, opensearch)"},
      {with({{"max_retries", -1}, {"db_engine", ""}}),
       [&](const Json& o) { indexer.delete_file_chunks("f", o); },
       "ValueError: max_retries must be non-negative"},
      {with({{"batch_size", 0}, {"db_config", Json::object()}}),
       [&](const Json& o) { indexer.index_chunks(elements("f", 1), o); },
       "ValueError: batch_size must be greater than 0"},
      {with({{"max_retries", -1}, {"db_engine", std::nullopt}}),
       [&](const Json& o) { indexer.delete_file_chunks("f", o); },
       "MissingConfigKeyError: db_engine is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // Compares class and message together, so an error of the right text but the wrong kind also
    // fails.
    EXPECT_EQ(raised([&] { c.call(c.options); }), c.want);
  }
}

// Page sizes and pages no store can serve are refused before any read

}  // namespace
}  // namespace vorn_tessary::indexer
