// The vector and full-text indexers over the embedded store, with a store
// wrapper that fails, refuses connections or reports version conflicts on
// demand.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "testing/log_capture.h"
#include "vorn_datastore/sqlite_store.h"
#include "vorn_datastore/store_classes.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/indexer/fulltext/fulltext_db_indexer.h"
#include "vorn_tessary/indexer/internal/db_indexer_support.h"
#include "vorn_tessary/indexer/vector/vector_db_indexer.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::indexer {
namespace {

using vorn_datastore::BaseDataStore;
using vorn_datastore::Chunk;
using vorn_datastore::DataStoreClass;
using vorn_datastore::Filter;
using vorn_datastore::QueryOptions;
using vorn_datastore::StoreConnectionError;
using vorn_datastore::Vector;

// What the flaky store does next.
struct Faults {
  // Counted down by one at each refusal, so the fault wears off by itself. With 2, two writes
  // throw and the third goes through.
  int connection_failures = 0;  // writes refused before one goes through
  // Compared with writes after it is incremented, so 0 never matches. Tests set it relative to the
  // running count: writes + 2 fails the second write from now.
  int fail_write_number = 0;    // this write (1-based) fails for good
  // Counted down like connection_failures. A value above the number of attempts keeps every
  // attempt of one delete in conflict.
  int conflicted_deletes = 0;   // deletes that report version conflicts
  // Counts refused and failed writes too, since before_write increments it before it throws.
  int writes = 0;
  int deletes = 0;
  // Incremented by the construct function of flaky_map, which makes it the measure of whether the
  // indexer's store cache was hit.
  int builds = 0;
};

// A store that keeps its data in an in-memory SQLite store and injects the faults in front of it.
// Creates pass through before_write and deletes through remove, while reads, searches and updates
// go straight to the inner store, so a test can check what is really stored while faults are
// armed.
class FlakyStore : public BaseDataStore {
 public:
  // The capabilities receive *this before the object is complete. That works because their
  // constructors only bind the reference. Faults is held by reference as well and has to outlive
  // the store.
  explicit FlakyStore(Faults& f) : f_(f), inner_(":memory:", "docs"), vec_(*this), ft_(*this) {}
  // The indexers see this name, not SQLite. is_not_found, for one, accepts a StoreNotFoundError
  // only when the error names one of the REST engines.
  std::string engine() const override { return "opensearch"; }
  void with_vector(const Json& o, std::shared_ptr<vorn_inference::BaseEMInvoker> em) override {
    inner_.with_vector(o, em);
  }
  void with_fulltext(const Json& o) override { inner_.with_fulltext(o); }
  vorn_datastore::BaseVectorCapability& vector() override { return vec_; }
  vorn_datastore::BaseFulltextCapability& fulltext() override { return ft_; }
  int64_t get_size(const std::optional<Filter>& f) override { return inner_.get_size(f); }
  // The callback runs inside the inner store's own replace, so an exception thrown by before_write
  // leaves through that call. The tests on failed file writes rely on the inner store then keeping
  // the earlier chunks. The integer argument is not used.
  Json replace(const Filter& scope, const std::function<void()>& write, int64_t) override {
    return inner_.replace(scope, write);
  }

  // Runs before the inner store is touched, so a write that throws here stores nothing. A refusal
  // takes precedence over fail_write_number: a write that is refused while its number matches
  // reports the refusal, and the number has then gone by.
  void before_write() {
    ++f_.writes;
    if (f_.connection_failures > 0) {
      --f_.connection_failures;
      throw StoreConnectionError("opensearch", StoreConnectionError::kConnect, "refused");
    }
    // Not a StoreConnectionError, so the default retry rule does not match it and the write ends
    // at its first attempt.
    if (f_.writes == f_.fail_write_number) throw RuntimeError("disk full");
  }
  // The inner delete really happens, even when conflicts are reported. Only the response is
  // altered, so these tests check how the indexers react to the count and not which records
  // survived.
  Json remove(const Filter& f) {
    ++f_.deletes;
    Json r = inner_.remove(f);
    if (f_.conflicted_deletes > 0) {
      --f_.conflicted_deletes;
      // The 2 is what the expected messages quote as "2 version conflict(s)".
      r["version_conflicts"] = 2;
    }
    return r;
  }

  // The vector side of the wrapper. Only create_from_vector and delete_ can meet a fault.
  struct Vec : vorn_datastore::BaseVectorCapability {
    explicit Vec(FlakyStore& s) : s(s) {}
    void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& r) override {
      s.before_write();
      s.inner_.vector().create_from_vector(r);
    }
    void update(const Json& v, const Filter& f) override { s.inner_.update(v, f); }
    // The string argument is ignored, so the outcome depends on Faults alone, whatever conflict
    // mode the caller passes.
    Json delete_(const Filter& f, const std::string&) override { return s.remove(f); }
    std::vector<std::pair<Chunk, double>> search_by_vector(const Vector& q, int64_t k,
                                                           const std::optional<Filter>& f) override {
      return s.inner_.search_by_vector(q, k, f);
    }
    std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker() const override {
      return s.inner_.vector().em_invoker();
    }
    bool takes_conflicts_option() const override { return true; }
    FlakyStore& s;
  };
  // The full-text side, sharing the counters with Vec through the same FlakyStore. A write number
  // or a refusal therefore applies to whichever side writes next.
  struct Ft : vorn_datastore::BaseFulltextCapability {
    explicit Ft(FlakyStore& s) : s(s) {}
    void create(const std::vector<Chunk>& c) override {
      s.before_write();
      s.inner_.fulltext().create(c);
    }
    std::vector<Chunk> retrieve(const std::optional<Filter>& f, const QueryOptions& o) override {
      return s.inner_.retrieve(f, o);
    }
    void update(const Json& v, const Filter& f) override { s.inner_.update(v, f); }
    Json delete_(const Filter& f, const std::string&) override { return s.remove(f); }
    std::vector<Chunk> search(const std::string& q, const std::optional<Filter>& f,
                              int64_t n) override {
      return s.inner_.search(q, f, n);
    }
    FlakyStore& s;
  };

 private:
  // Owned by the test. The indexer may keep a built store in its cache, so Faults is declared
  // before the indexer in each test and destroyed after it.
  Faults& f_;
  vorn_datastore::SQLiteDataStore inner_;
  Vec vec_;
  Ft ft_;
};

// Registers the wrapper under the engine name "flaky". The class starts as the Chroma one and has
// only its name and construct function replaced, which is why the options of these tests carry a
// collection_name.
DataStoreMap flaky_map(Faults& faults) {
  DataStoreClass cls = vorn_datastore::chroma_data_store();
  cls.name = "FlakyDataStore";
  // Captures faults by reference and ignores the settings it is given. Each build starts with an
  // empty in-memory store, so chunks written under one set of options are seen again only while
  // the same cached store is used.
  cls.construct = [&faults](const Json&) {
    ++faults.builds;
    return std::make_shared<FlakyStore>(faults);
  };
  return {{"flaky", cls}};
}

Json element(const std::string& file, int n, const std::string& text = "") {
  std::string id = file + "-" + std::to_string(n);
  return {{"text", text.empty() ? "chunk " + id : text},
          {"structure", "paragraph"},
          {"metadata",
           {{"source", "a.pdf"}, {"source_type", "pdf"}, {"loaded_datetime", "2024-01-01 00:00:00"},
            {"file_id", file}, {"chunk_id", id}, {"order", static_cast<double>(n)}}}};
}

// Numbers run from 1, so page p of size s starts at chunk p * s + 1. Page 1 of size 20 therefore
// starts at "f-21".
Json elements(const std::string& file, int count) {
  Json out = Json::array();
  for (int i = 1; i <= count; ++i) out.push_back(element(file, i));
  return out;
}

// Keeps the order of the page, so a comparison with a fixed list checks the sorting as well as the
// content.
std::vector<std::string> chunk_ids(const Json& page) {
  std::vector<std::string> out;
  for (const Json& c : page["chunks"]) out.push_back(c["metadata"]["chunk_id"]);
  return out;
}

// The credentials are there to be looked for later: they must take part in choosing the store, yet
// must not appear in the stored metadata.
Json vector_opts(const std::string& engine = "chroma") {
  return {{"em_invoker_kwargs",
           {{"model_id", "hashed/16"}, {"credentials", {{"api_key", "sk-1"}}}}},
          {"db_engine", engine},
          {"db_config", {{"collection_name", "docs"}}}};
}

using vorn_testing::LogCapture;

// One indexer is used throughout, and file "g" stands beside "f" from the start, to show at the
// end that the deletes and replacements of "f" stayed within that file.
TEST(VectorDBIndexer, IndexesPagesPatchesUpdatesAndDeletesOnTheEmbeddedStore) {
  VectorDBIndexer indexer;
  Json opts = vector_opts();
  Json r = indexer.index_file_chunks(elements("f", 45), "f", opts);
  EXPECT_EQ(r, (Json{{"success", true}, {"error_message", ""}, {"total", 45}}));
  indexer.index_chunks(elements("g", 3), opts);

  // 45 chunks in pages of 20 make 3 pages: 20, 20 and 5. Page 1 is the middle one and has
  // neighbours on both sides.
  Json p1 = indexer.get_file_chunks("f", 1, 20, opts);
  EXPECT_EQ(p1["pagination"], Json::parse(R"({"page": 1, "size": 20, "total_chunks": 45,
      "total_pages": 3, "has_next": true, "has_previous": true})"));
  EXPECT_EQ(chunk_ids(p1).front(), "f-21");
  EXPECT_EQ(p1["chunks"][0]["structure"], "paragraph");
  // Stored embedding options hold no secret.
  EXPECT_EQ(p1["chunks"][0]["metadata"]["em_invoker_kwargs"], (Json{{"model_id", "hashed/16"}}));
  EXPECT_EQ(indexer.get_file_chunks("f", 2, 20, opts)["chunks"].size(), 5u);
  // A page past the end is not an error. It comes back with has_next false, since 9 is not below
  // the last page index 2.
  EXPECT_EQ(indexer.get_file_chunks("f", 9, 20, opts)["pagination"]["has_next"], false);
  // Both arguments are out of range here. file_page_query checks the size first, and either check
  // raises ValueError.
  EXPECT_THROW(indexer.get_file_chunks("f", -1, 0, opts), ValueError);

  EXPECT_TRUE(indexer.get_chunk("f-1", "g", opts).is_null());  // another file's id
  // The patch tries to change the chunk's identity along with a tag. The tag is stored and the
  // chunk_id is dropped without an error, so the chunk can still be found under "f-1".
  EXPECT_EQ(indexer.update_chunk_metadata("f-1", "f", {{"tag", "x"}, {"chunk_id", "evil"}}, opts)["success"],
            true);
  Json c1 = indexer.get_chunk("f-1", "f", opts);
  EXPECT_EQ(c1["metadata"]["tag"], "x");
  EXPECT_EQ(c1["metadata"]["chunk_id"], "f-1");
  // A patch merges into the stored metadata, so fields it does not name, such as the order, keep
  // their value.
  EXPECT_EQ(c1["metadata"]["order"], 1.0);

  Json changed = element("f", 1, "replaced text");
  Json u = indexer.update_chunk(changed, opts);
  EXPECT_EQ(u, (Json{{"success", true}, {"error_message", ""}, {"chunk_id", "f-1"}}));
  EXPECT_EQ(indexer.get_chunk("f-1", "f", opts)["text"], "replaced text");
  Json missing = indexer.update_chunk(element("f", 99), opts);
  // For a chunk that is not found the vector indexer answers with a null chunk_id, where the
  // full-text indexer returns the id it was asked for.
  EXPECT_EQ(missing, (Json{{"success", false},
                           {"error_message", "Chunk not found for chunk_id 'f-99' and file_id 'f'"},
                           {"chunk_id", nullptr}}));

  EXPECT_EQ(indexer.delete_chunk("f-2", "f", opts)["success"], true);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 100, opts)["pagination"]["total_chunks"], 44);
  // A new version of the file replaces all of its chunks.
  EXPECT_EQ(indexer.index_file_chunks(elements("f", 2), "f", opts)["total"], 2);
  EXPECT_EQ(chunk_ids(indexer.get_file_chunks("f", 0, 100, opts)),
            (std::vector<std::string>{"f-1", "f-2"}));
  EXPECT_EQ(indexer.delete_file_chunks("f", opts), (Json{{"success", true}, {"error_message", ""}}));
  EXPECT_EQ(indexer.get_file_chunks("g", 0, 10, opts)["pagination"]["total_chunks"], 3);
}

// Wrong settings are raised even from calls that report store failures in their result map, so a
// caller cannot mistake a bad configuration for a failed write.
TEST(VectorDBIndexer, RaisesOptionAndStoreErrorsBeforeAnyWork) {
  VectorDBIndexer indexer;
  Json opts = vector_opts();
  // A store setting missing or empty names itself; an unknown engine lists
  // the known ones. Each is an InvalidConfigError from the indexer.
  struct Missing { const char* key; std::optional<Json> value; const char* message; };
  // A value of nullopt erases the key, while any other value, null included, replaces it. The last
  // row differs from a known engine only in its capital letter, because names are compared
  // exactly.
  const Missing missing[] = {
      {"db_config", std::nullopt, "db_config is required"},
      {"em_invoker_kwargs", std::nullopt, "em_invoker_kwargs is required"},
      {"db_engine", std::nullopt, "db_engine is required"},
      {"db_config", Json::object(), "db_config is required"},
      {"em_invoker_kwargs", Json(), "em_invoker_kwargs is required"},
      {"db_engine", "", "db_engine is required"},
      {"db_engine", "Chroma",
       "Unsupported vector db engine: Chroma (known engines: chroma, elasticsearch, opensearch)"},
  };
  for (const Missing& c : missing) {
    Json o = opts;
    if (c.value) o[c.key] = *c.value;
    else o.erase(c.key);
    // The writes, the reads and the deletes alike.
    const std::function<void()> calls[] = {
        [&] { indexer.index_file_chunks(elements("f", 1), "f", o); },
        [&] { indexer.get_file_chunks("f", 0, 10, o); },
        [&] { indexer.delete_chunk("c", "f", o); }};
    for (const auto& call : calls) {
      SCOPED_TRACE(c.message);
      try {
        call();
        // Reached only when the call did not throw. An exception of another type is not caught
        // here and fails the test by itself.
        ADD_FAILURE() << c.message;
      } catch (const InvalidConfigError& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
  struct Case { const char* key; Json value; const char* message; };
  // These two are numbers out of range, reported as ValueError and not as the InvalidConfigError
  // of the settings above.
  const Case cases[] = {
      {"batch_size", 0, "batch_size must be greater than 0"},
      {"max_retries", -1, "max_retries must be greater than or equal to 0"},
  };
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
  bad_name["db_config"]["collection_name"] = "../etc";
  // The collection name is checked as well, and one with path parts is refused.
  EXPECT_THROW(indexer.index_chunks(elements("f", 1), bad_name), ValueError);
}

TEST(VectorDBIndexer, CachesOneStorePerSettingsWhateverTheirOrder) {
  Faults faults;
  VectorDBIndexer indexer(flaky_map(faults));
  Json a = vector_opts("flaky");
  // The same settings as a, with the keys in another order at both levels. They have to lead to
  // the same cached store, hence one build for the two writes.
  Json b = {{"db_config", a["db_config"]},
            {"db_engine", "flaky"},
            {"em_invoker_kwargs", {{"credentials", {{"api_key", "sk-1"}}}, {"model_id", "hashed/16"}}}};
  indexer.index_chunks(elements("f", 1), a);
  indexer.index_chunks(elements("f", 1), b);
  EXPECT_EQ(faults.builds, 1);
  // A changed credential counts as another store, even though the database settings are equal.
  b["em_invoker_kwargs"]["credentials"]["api_key"] = "sk-2";
  indexer.index_chunks(elements("f", 1), b);
  EXPECT_EQ(faults.builds, 2);
  // A cache size of 0 turns caching off, so each of the two calls builds its own store and the
  // count goes from 2 to 4.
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
  // Five chunks in batches of 2 make writes of 2, 2 and 1. The second is the one that fails, after
  // the first batch was already accepted.
  o["batch_size"] = 2;
  Json r = indexer.index_file_chunks(elements("f", 5), "f", o);
  // total is 0 although one batch had gone in, because the replacement as a whole did not happen.
  EXPECT_EQ(r, (Json{{"success", false}, {"error_message", "disk full"}, {"total", 0}}));
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 3);

  // An element that cannot be converted fails before anything is removed.
  Json broken = elements("f", 2);
  // Only the second element is broken. The first one is valid and still must not be written.
  broken[1]["metadata"].erase("chunk_id");
  r = indexer.index_file_chunks(broken, "f", opts);
  EXPECT_EQ(r["error_message"], "Missing required metadata field: 'chunk_id'");
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 3);

  // An embedding provider that cannot be reached: nothing is removed either.
  Json dead = opts;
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
  // Attempts 1 and 2 are refused and attempt 3 succeeds, so the result is a plain success and the
  // refusals show only in the log.
  faults.connection_failures = 2;
  EXPECT_EQ(indexer.index_chunks(elements("f", 3), opts)["total"], 3);
  EXPECT_EQ(log.count("Attempt 2 for batch #1 (size: 3) failed with error: refused"), 1u);
  // Three attempts in all by default: a third refusal is the end.
  faults.connection_failures = 3;
  EXPECT_EQ(indexer.index_chunks(elements("f", 3), opts)["error_message"], "refused");
  faults.connection_failures = 1;
  // No retries means one attempt, so a single refusal is final. For a single chunk the log names
  // its id where a batch has its number.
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

  // The first delete reports conflicts and the second does not, which the caller sees as a
  // success.
  faults.conflicted_deletes = 1;
  EXPECT_EQ(indexer.delete_file_chunks("f", opts)["success"], true);
  // More than the attempts available, so each attempt conflicts. The delete counter is reset to
  // show that exactly four were made.
  faults.conflicted_deletes = 10;
  faults.deletes = 0;
  Json r = indexer.delete_file_chunks("f", opts);
  EXPECT_EQ(r["error_message"], "Delete for file_id 'f' still had 2 version conflict(s) after 4 attempt(s).");
  EXPECT_EQ(faults.deletes, 4);
  faults.conflicted_deletes = 1;
  // Deleting a single chunk is not repeated: one conflicted response fails it at once, and the
  // message leaves the retry to the caller.
  r = indexer.delete_chunk("f-1", "f", opts);
  EXPECT_EQ(r["success"], false);
  EXPECT_EQ(r["error_message"],
            "Delete skipped for chunk 'f-1' in file_id 'f' due to 2 version conflict(s); the chunk "
            "was concurrently modified and not deleted. Try again in a few seconds.");
}

// The same store settings without em_invoker_kwargs, which the full-text indexer does not need.
Json fulltext_opts(const std::string& engine = "chroma") {
  return {{"db_engine", engine}, {"db_config", {{"collection_name", "docs"}}}};
}

TEST(FulltextDBIndexer, IndexesPagesPatchesUpdatesAndDeletes) {
  FulltextDBIndexer indexer;
  Json opts = fulltext_opts();
  EXPECT_EQ(indexer.index_file_chunks(elements("f", 45), "f", opts)["total"], 45);
  Json p0 = indexer.get_file_chunks("f", 0, 20, opts);
  EXPECT_EQ(p0["pagination"]["total_pages"], 3);
  EXPECT_EQ(chunk_ids(p0).front(), "f-1");
  EXPECT_FALSE(p0["chunks"][0]["metadata"].contains("em_invoker_kwargs"));
  Json p2 = indexer.get_file_chunks("f", 2, 20, opts);
  EXPECT_EQ(p2["pagination"]["has_next"], false);
  EXPECT_EQ(p2["chunks"].size(), 5u);

  Json u = indexer.update_chunk(element("f", 3, "new text"), opts);
  EXPECT_EQ(u, (Json{{"success", true}, {"error_message", ""}, {"chunk_id", "f-3"}}));
  EXPECT_EQ(indexer.get_chunk("f-3", "f", opts)["text"], "new text");
  Json missing = indexer.update_chunk(element("f", 77), opts);
  // Here the failed result names the chunk that was asked for, unlike the vector indexer's null.
  EXPECT_EQ(missing["chunk_id"], "f-77");
  EXPECT_EQ(missing["success"], false);
  // Nothing is left of this patch once file_id is dropped, and the call still succeeds because the
  // chunk exists.
  EXPECT_EQ(indexer.update_chunk_metadata("f-3", "f", {{"file_id", "x"}}, opts)["success"], true);
  EXPECT_EQ(indexer.update_chunk_metadata("f-3", "f", {{"k", {1, 2}}}, opts)["success"], true);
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
  Json no_file = element("f", 1);
  // An empty id is treated like an absent one and gives the same message.
  no_file["metadata"]["file_id"] = "";
  try {
    indexer.index_chunks(Json::array({no_file}), opts);
    ADD_FAILURE();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Missing required metadata field: 'file_id'");
  }
  // With max_retries 0 one refused write is the end; by default four attempts.
  faults.connection_failures = 1;
  opts["max_retries"] = 0;
  EXPECT_THROW(indexer.index_chunks(elements("f", 3), opts), StoreConnectionError);
  faults.connection_failures = 3;
  opts["max_retries"] = 3;
  // Three refusals use up attempts 1 to 3 of the first batch and the fourth goes through. Attempts
  // are logged only when they fail, hence no "Attempt 4" below.
  EXPECT_EQ(indexer.index_chunks(elements("f", 250), opts)["total"], 250);
  EXPECT_EQ(log.count("Attempt 3 for batch #1 failed: refused"), 1u);
  EXPECT_EQ(log.count("Attempt 4"), 0u);
  // A batch that fails for good in a file write keeps the earlier chunks.
  indexer.index_file_chunks(elements("f", 3), "f", opts);
  faults.fail_write_number = faults.writes + 1;
  // The full-text indexer lets a store error reach the caller, where the vector indexer turns it
  // into a result with success false.
  EXPECT_THROW(indexer.index_file_chunks(elements("f", 1), "f", opts), RuntimeError);
  EXPECT_EQ(indexer.get_file_chunks("f", 0, 10, opts)["pagination"]["total_chunks"], 3);
  EXPECT_EQ(log.count("Batch #1 failed: RuntimeError: disk full"), 1u);
}

// Page sizes and pages no store can serve are refused before any read
// (a page of 2^31 records once reserved room for all of them).
TEST(FulltextDBIndexer, RefusesPagesPastWhatAStoreCanServe) {
  FulltextDBIndexer indexer;
  VectorDBIndexer vectors;
  indexer.index_file_chunks(elements("f", 3), "f", fulltext_opts());
  // The first two sizes exceed kMaxPageSize. In the third the size is fine, but 2^62 * 10 does not
  // fit in 64 bits.
  const std::pair<int64_t, int64_t> cases[] = {
      {0, int64_t{1} << 31}, {0, INT64_MAX}, {int64_t{1} << 62, 10}};
  for (const auto& [page, size] : cases) {
    SCOPED_TRACE(std::to_string(page) + " x " + std::to_string(size));
    EXPECT_THROW(indexer.get_file_chunks("f", page, size, fulltext_opts()), InvalidConfigError);
    EXPECT_THROW(vectors.get_file_chunks("f", page, size, vector_opts()), InvalidConfigError);
  }
  // The widest size still reads the whole file.
  EXPECT_EQ(indexer.get_file_chunks("f", 0, kMaxPageSize, fulltext_opts())["chunks"].size(), 3u);
}

}  // namespace
}  // namespace vorn_tessary::indexer
