// The vector indexer over the embedded store and over a store that fails on demand.
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"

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

// The steps run in order on one store: each one relies on what earlier calls left behind, so a
// call moved or dropped changes the counts and ids expected further down.
TEST(VectorDBIndexer, IndexesPagesPatchesUpdatesAndDeletesOnTheEmbeddedStore) {
  VectorDBIndexer indexer;
  Json opts = vector_opts();
  Json r = indexer.index_file_chunks(elements("f", 45), "f", opts);
  EXPECT_EQ(r, (Json{{"success", true}, {"error_message", ""}, {"total", 45}}));
  // File g shares the store with f. Its three chunks are there to show that every later change to
  // f is confined by file id, which the last check of the test confirms.
  indexer.index_chunks(elements("g", 3), opts);

  // Pages count from zero: page 1 of size 20 skips chunks f-1 to f-20 and starts at f-21. The 45
  // chunks need three pages (20, 20 and 5), so page 1 has a neighbour on both sides.
  Json p1 = indexer.get_file_chunks("f", 1, 20, opts);
  EXPECT_EQ(p1["pagination"], Json::parse(R"({"page": 1, "size": 20, "total_chunks": 45,
      "total_pages": 3, "has_next": true, "has_previous": true})"));
  EXPECT_EQ(chunk_ids(p1).front(), "f-21");
  EXPECT_EQ(p1["chunks"][0]["structure"], "paragraph");
  // Stored embedding options hold no secret.
  EXPECT_EQ(p1["chunks"][0]["metadata"]["em_invoker_kwargs"], (Json{{"model_id", "hashed/16"}}));
  EXPECT_EQ(indexer.get_file_chunks("f", 2, 20, opts)["chunks"].size(), 5u);
  // A page past the end is answered normally with has_next false, while the negative page with
  // size 0 on the next line raises ValueError.
  EXPECT_EQ(indexer.get_file_chunks("f", 9, 20, opts)["pagination"]["has_next"], false);
  EXPECT_THROW(indexer.get_file_chunks("f", -1, 0, opts), ValueError);

  EXPECT_TRUE(indexer.get_chunk("f-1", "g", opts).is_null());  // another file's id
  // The patch tries to overwrite the chunk's own id as well as adding a tag. The checks below show
  // that the tag is merged in, chunk_id stays f-1, and the order field the patch did not name
  // survives.
  EXPECT_EQ(indexer.update_chunk_metadata("f-1", "f", {{"tag", "x"}, {"chunk_id", "evil"}}, opts)["success"],
            true);
  Json c1 = indexer.get_chunk("f-1", "f", opts);
  EXPECT_EQ(c1["metadata"]["tag"], "x");
  EXPECT_EQ(c1["metadata"]["chunk_id"], "f-1");
  EXPECT_EQ(c1["metadata"]["order"], 1.0);

  Json changed = element("f", 1, "replaced text");
  Json u = indexer.update_chunk(changed, opts);
  EXPECT_EQ(u, (Json{{"success", true}, {"error_message", ""}, {"chunk_id", "f-1"}}));
  EXPECT_EQ(indexer.get_chunk("f-1", "f", opts)["text"], "replaced text");
  // An update never inserts: f-99 was not indexed, so the failure comes back in the result with a
  // null chunk_id rather than as an exception.
  Json missing = indexer.update_chunk(element("f", 99), opts);
  EXPECT_EQ(missing, (Json{{"success", false},
                           {"error_message", "Chunk not found for chunk_id 'f-99' and file_id 'f'"},
                           {"chunk_id", nullptr}}));

  // One chunk fewer leaves 45 - 1 = 44. The deleted f-2 then reappears below because the
  // two-element version of the file contains it again.
  EXPECT_EQ(indexer.delete_chunk("f-2", "f", opts)["success"], true);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 100, opts)["pagination"]["total_chunks"], 44);
  // A new version of the file replaces all of its chunks.
  EXPECT_EQ(indexer.index_file_chunks(elements("f", 2), "f", opts)["total"], 2);
  EXPECT_EQ(chunk_ids(indexer.get_file_chunks("f", 0, 100, opts)), (std::vector<std::string>{"f-1", "f-2"}));
  EXPECT_EQ(indexer.delete_file_chunks("f", opts), (Json{{"success", true}, {"error_message", ""}}));
  EXPECT_EQ(indexer.get_file_chunks("g", 0, 10, opts)["pagination"]["total_chunks"], 3);
}

TEST(VectorDBIndexer, RaisesOptionAndStoreErrorsBeforeAnyWork) {
  VectorDBIndexer indexer;
  Json opts = vector_opts();
  // A store setting missing names itself as a KeyError would; one empty,
  // or an unknown engine (the known ones listed), as a ValueError would;
  // both are InvalidConfigErrors from the indexer. The checks come in the
  // order a caller catching those relies on: every setting's presence,
  // then the call's own option checks, then the settings' values.
  struct Setting {
    // A value of nullopt erases the key, whereas a Json() holding null stores a null under it. The
    // two differ in outcome: an erased key is reported as missing, a null one as a bad value.
    std::vector<std::pair<const char*, std::optional<Json>>> changes;  // none: removed
    const char* type;
    const char* message;
  };
  const char* kMissing = "MissingConfigKeyError";
  const char* kBadValue = "InvalidConfigValueError";
  const Setting settings[] = {
      {{{"db_config", std::nullopt}}, kMissing, "db_config is required"},
      {{{"em_invoker_kwargs", std::nullopt}}, kMissing, "em_invoker_kwargs is required"},
      {{{"db_engine", std::nullopt}}, kMissing, "db_engine is required"},
      {{{"db_config", Json::object()}}, kBadValue, "db_config is required"},
      {{{"em_invoker_kwargs", Json()}}, kBadValue, "em_invoker_kwargs is required"},
      {{{"db_engine", ""}}, kBadValue, "db_engine is required"},
      {{{"db_engine", "Chroma"}},
       kBadValue,
       "Unsupported vector db engine: Chroma (known engines: chroma, elasticsearch, opensearch)"},
      // An empty engine is looked at only after the settings are all there.
      {{{"db_engine", ""}, {"db_config", std::nullopt}}, kMissing, "db_config is required"},
  };
  for (const Setting& c : settings) {
    // Each case starts from a fresh copy of the valid options, so one case's removed or altered
    // settings cannot leak into the next.
    Json o = opts;
    for (const auto& [key, value] : c.changes) {
      if (value)
        o[key] = *value;
      else
        o.erase(key);
    }
    // The writes, the reads and the deletes alike.
    const std::function<void()> calls[] = {[&] { indexer.index_file_chunks(elements("f", 1), "f", o); },
                                           [&] { indexer.get_file_chunks("f", 0, 10, o); },
                                           [&] { indexer.delete_chunk("c", "f", o); },
                                           [&] { indexer.update_chunk(element("f", 1), o); }};
    // Each of the four calls must throw for every setting case. The catch takes the common base
    // class and name() tells the two concrete types apart; an exception of another type escapes
    // and fails the test.
    for (const auto& call : calls) {
      SCOPED_TRACE(c.message);
      try {
        call();
        ADD_FAILURE() << c.message;
      } catch (const InvalidConfigError& e) {
        EXPECT_STREQ(e.name(), c.type);
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  // The write options are checked between the settings' presence and
  // their values.
  Json retries_and_engine = opts;
  // Both options objects built here and just below break two rules at once, so the message raised
  // shows which check ran first. The engine is present but empty, hence the max_retries error must
  // win over the engine's value error.
  retries_and_engine["max_retries"] = -1;
  retries_and_engine["db_engine"] = "";
  Json batch_and_kwargs = opts;
  batch_and_kwargs["batch_size"] = 0;
  batch_and_kwargs["em_invoker_kwargs"] = Json::object();
  Json retries_no_engine = opts;
  retries_no_engine["max_retries"] = -1;
  // Here the engine is absent rather than empty, and presence is checked before the write options,
  // so the missing key must win over the bad max_retries.
  retries_no_engine.erase("db_engine");
  const std::string retries = "ValueError: max_retries must be greater than or equal to 0";
  EXPECT_EQ(raised([&] { indexer.index_chunks(elements("f", 1), retries_and_engine); }), retries);
  EXPECT_EQ(raised([&] { indexer.delete_file_chunks("f", retries_and_engine); }), retries);
  EXPECT_EQ(raised([&] { indexer.index_file_chunks(elements("f", 1), "f", batch_and_kwargs); }),
            "ValueError: batch_size must be greater than 0");
  EXPECT_EQ(raised([&] { indexer.delete_file_chunks("f", retries_no_engine); }),
            "MissingConfigKeyError: db_engine is required");
  // A chunk's own identity is looked at only once the store is found.
  Json no_id = element("f", 1);
  // The chunk lacks its id and the options lack db_config. Getting the missing-key error proves
  // that the configuration is examined before the chunk.
  no_id["metadata"].erase("chunk_id");
  Json no_config = opts;
  no_config.erase("db_config");
  try {
    indexer.update_chunk(no_id, no_config);
    ADD_FAILURE();
  } catch (const InvalidConfigError& e) {
    EXPECT_STREQ(e.name(), kMissing);
  }
  struct Case {
    const char* key;
    Json value;
    const char* message;
  };
  const Case cases[] = {
      {"batch_size", 0, "batch_size must be greater than 0"},
      {"max_retries", -1, "max_retries must be greater than or equal to 0"},
  };
  // With all store settings valid, a single bad write option is enough to raise ValueError; it is
  // thrown to the caller, not returned as a failed result.
  for (const Case& c : cases) {
    Json o = opts;
    o[c.key] = c.value;
    try {
      indexer.index_chunks(elements("f", 1), o);
      ADD_FAILURE() << c.message;
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  Json bad_name = opts;
  // A collection name containing path parts is rejected with ValueError before anything is indexed
  // under it.
  bad_name["db_config"]["collection_name"] = "../etc";
  EXPECT_THROW(indexer.index_chunks(elements("f", 1), bad_name), ValueError);
}

TEST(VectorDBIndexer, CachesOneStorePerSettingsWhateverTheirOrder) {
  Faults faults;
  VectorDBIndexer indexer(flaky_map(faults));
  Json a = vector_opts("flaky");
  // The same settings as in a, with the nested and top-level keys written in another order. One
  // build after both calls shows that the cache compares content and ignores key order.
  Json b = {{"db_config", a["db_config"]},
            {"db_engine", "flaky"},
            {"em_invoker_kwargs", {{"credentials", {{"api_key", "sk-1"}}}, {"model_id", "hashed/16"}}}};
  indexer.index_chunks(elements("f", 1), a);
  indexer.index_chunks(elements("f", 1), b);
  EXPECT_EQ(faults.builds, 1);
  // Credentials are part of what identifies a store: a changed api_key must not reuse the store
  // built with the old one, so the count goes from 1 to 2.
  b["em_invoker_kwargs"]["credentials"]["api_key"] = "sk-2";
  indexer.index_chunks(elements("f", 1), b);
  EXPECT_EQ(faults.builds, 2);
  // A second argument of 0 turns caching off, so each of the two calls builds its own store. The
  // counter is shared with the first indexer, which gives 2 + 2 = 4.
  VectorDBIndexer uncached(flaky_map(faults), 0);
  uncached.index_chunks(elements("f", 1), a);
  uncached.index_chunks(elements("f", 1), a);
  EXPECT_EQ(faults.builds, 4);
}

TEST(VectorDBIndexer, FailedFileWriteLeavesTheEarlierChunksInPlace) {
  Faults faults;
  VectorDBIndexer indexer(flaky_map(faults));
  Json opts = vector_opts("flaky");
  ASSERT_EQ(indexer.index_file_chunks(elements("f", 3), "f", opts)["success"], true);

  // A write that fails for good in the second batch.
  faults.fail_write_number = faults.writes + 2;
  Json o = opts;
  o["batch_size"] = 2;
  Json r = indexer.index_file_chunks(elements("f", 5), "f", o);
  EXPECT_EQ(r, (Json{{"success", false}, {"error_message", "disk full"}, {"total", 0}}));
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 3);

  // An element that cannot be converted fails before anything is removed.
  Json broken = elements("f", 2);
  // Only the second element is broken, yet the first must not be written either: the count below
  // is still that of the first version.
  broken[1]["metadata"].erase("chunk_id");
  r = indexer.index_file_chunks(broken, "f", opts);
  EXPECT_EQ(r["error_message"], "Missing required metadata field: 'chunk_id'");
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 3);

  // An embedding provider that cannot be reached: nothing is removed either.
  Json dead = opts;
  // The provider settings differ only in this copy; the count afterwards is read through the
  // unchanged opts.
  dead["em_invoker_kwargs"] = {{"model_id", "openai/m"}, {"config", {{"base_url", "http://127.0.0.1:9"}}}};
  r = indexer.index_file_chunks(elements("f", 1), "f", dead);
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 3);
}

TEST(VectorDBIndexer, RepeatsWritesRefusedByTheConnection) {
  Faults faults;
  LogCapture log;
  VectorDBIndexer indexer(flaky_map(faults));
  Json opts = vector_opts("flaky");
  // Two refusals are used up by attempts 1 and 2, and attempt 3 writes the batch. The log numbers
  // attempts from 1, so the line for attempt 2 appears exactly once.
  faults.connection_failures = 2;
  EXPECT_EQ(indexer.index_chunks(elements("f", 3), opts)["total"], 3);
  EXPECT_EQ(log.count("Attempt 2 for batch #1 (size: 3) failed with error: refused"), 1u);
  // Three attempts in all by default: a third refusal is the end.
  faults.connection_failures = 3;
  EXPECT_EQ(indexer.index_chunks(elements("f", 3), opts)["error_message"], "refused");
  faults.connection_failures = 1;
  // max_retries counts the repeats after the first attempt, so 0 allows one attempt in all and a
  // single refusal is final. The log then names the chunk instead of a batch number.
  opts["max_retries"] = 0;
  Json r = indexer.index_chunk(element("f", 1), opts);
  EXPECT_EQ(r, (Json{{"success", false}, {"error_message", "refused"}, {"chunk_id", nullptr}}));
  EXPECT_EQ(log.count("Attempt 1 for chunk 'f-1' (size: 1)"), 1u);
}

TEST(VectorDBIndexer, DeletesWithVersionConflictsAreRepeatedOrFail) {
  Faults faults;
  LogCapture log;
  VectorDBIndexer indexer(flaky_map(faults));
  Json opts = vector_opts("flaky");
  indexer.index_file_chunks(elements("f", 3), "f", opts);

  // One conflicted delete is absorbed: the delete is repeated and the second pass succeeds.
  faults.conflicted_deletes = 1;
  EXPECT_EQ(indexer.delete_file_chunks("f", opts)["success"], true);
  // Ten conflicts outlast the attempts allowed, so every attempt meets one. The delete counter is
  // cleared first so that it counts this call alone, which stops after four.
  faults.conflicted_deletes = 10;
  faults.deletes = 0;
  Json r = indexer.delete_file_chunks("f", opts);
  EXPECT_EQ(r["error_message"], "Delete for file_id 'f' still had 2 version conflict(s) after 4 attempt(s).");
  EXPECT_EQ(faults.deletes, 4);
  // The same single conflict that a file delete survived is enough to fail a chunk delete, because
  // this one reports the conflict instead of repeating.
  faults.conflicted_deletes = 1;
  r = indexer.delete_chunk("f-1", "f", opts);
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error_message"],
            "Delete skipped for chunk 'f-1' in file_id 'f' due to 2 version conflict(s); the chunk "
            "was concurrently modified and not deleted. Try again in a few seconds.");
}

}  // namespace
}  // namespace vorn_tessary::indexer
