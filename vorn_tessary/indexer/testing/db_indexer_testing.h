// What the store-backed indexers' tests share: a store over the embedded
// one that refuses connections, fails a write or reports version conflicts
// on demand, and chunk elements and options for both indexers.
//   Faults faults;
//   VectorDBIndexer indexer(flaky_map(faults));  // engine "flaky"
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_datastore/sqlite_store.h"
#include "vorn_datastore/store_classes.h"
#include "vorn_inference/em_invoker.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/indexer/internal/db_indexer_support.h"

namespace vorn_tessary::indexer::fixtures {

using vorn_datastore::BaseDataStore;
using vorn_datastore::Chunk;
using vorn_datastore::DataStoreClass;
using vorn_datastore::Filter;
using vorn_datastore::QueryOptions;
using vorn_datastore::StoreConnectionError;
using vorn_datastore::Vector;

// What the flaky store does next.
struct Faults {
  int connection_failures = 0;  // writes refused before one goes through
  int fail_write_number = 0;    // this write (1-based) fails for good
  int conflicted_deletes = 0;   // deletes that report version conflicts
  // Counts attempts, including those refused or failed, because before_write() adds one before it
  // checks for faults.
  int writes = 0;
  int deletes = 0;
  // Goes up each time the factory in flaky_map() runs, so a test can tell a new store from a
  // reused one.
  int builds = 0;
};

// Keeps its data in an embedded SQLite store and puts the faults in front of it. Vec and Ft both
// point back here, so vector and full-text calls share one set of counters and one inner store.
// Reads and updates pass straight through; only writes and deletes consult Faults.
class FlakyStore : public BaseDataStore {
 public:
  // vec_ and ft_ receive *this while it is still being built, which works because they only keep
  // the reference.
  explicit FlakyStore(Faults& f) : f_(f), inner_(":memory:", "docs"), vec_(*this), ft_(*this) {}
  std::string engine() const override { return "opensearch"; }
  void with_vector(const Json& o, std::shared_ptr<vorn_inference::BaseEMInvoker> em) override {
    inner_.with_vector(o, em);
  }
  void with_fulltext(const Json& o) override { inner_.with_fulltext(o); }
  vorn_datastore::BaseVectorCapability& vector() override { return vec_; }
  vorn_datastore::BaseFulltextCapability& fulltext() override { return ft_; }
  int64_t get_size(const std::optional<Filter>& f) override { return inner_.get_size(f); }
  // Drops the last argument. Writes that the callback makes through this store's vector() or
  // fulltext() still pass before_write(), so a fault can strike in the middle of a replace.
  Json replace(const Filter& scope, const std::function<void()>& write, int64_t) override {
    return inner_.replace(scope, write);
  }

  // Must run before the inner store is touched, so a faulted write stores nothing. Refusals come
  // first: with connection_failures = 2 and fail_write_number = 3, attempts 1 and 2 are refused
  // and attempt 3 fails with "disk full". With fail_write_number = 2 the second attempt is still a
  // refusal, and the disk error never comes.
  void before_write() {
    ++f_.writes;
    if (f_.connection_failures > 0) {
      --f_.connection_failures;
      throw StoreConnectionError("opensearch", StoreConnectionError::kConnect, "refused");
    }
    if (f_.writes == f_.fail_write_number) throw RuntimeError("disk full");
  }
  // The inner delete really happens even when a conflict is reported; only the answer is changed.
  // With conflicted_deletes = 1 the first call answers 2 conflicts and the second gives the inner
  // store's own answer.
  Json remove(const Filter& f) {
    ++f_.deletes;
    Json r = inner_.remove(f);
    if (f_.conflicted_deletes > 0) {
      --f_.conflicted_deletes;
      r["version_conflicts"] = 2;
    }
    return r;
  }

  struct Vec : vorn_datastore::BaseVectorCapability {
    explicit Vec(FlakyStore& s) : s(s) {}
    void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& r) override {
      s.before_write();
      s.inner_.vector().create_from_vector(r);
    }
    void update(const Json& v, const Filter& f) override { s.inner_.update(v, f); }
    Json delete_(const Filter& f, const std::string&) override { return s.remove(f); }
    std::vector<std::pair<Chunk, double>> search_by_vector(const Vector& q, int64_t k,
                                                           const std::optional<Filter>& f) override {
      return s.inner_.search_by_vector(q, k, f);
    }
    std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker() const override {
      return s.inner_.vector().em_invoker();
    }
    // Conflicts come from Faults alone, as delete_ ignores its string argument.
    bool takes_conflicts_option() const override { return true; }
    FlakyStore& s;
  };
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
    std::vector<Chunk> search(const std::string& q, const std::optional<Filter>& f, int64_t n) override {
      return s.inner_.search(q, f, n);
    }
    FlakyStore& s;
  };

 private:
  // Held by reference, so the test's Faults must outlive the store.
  Faults& f_;
  vorn_datastore::SQLiteDataStore inner_;
  Vec vec_;
  Ft ft_;
};

// Starts from the Chroma class so that everything but the name and the factory stays as declared
// there. The factory ignores its configuration and captures `faults` by reference, so `faults`
// must outlive the map and its copies.
inline DataStoreMap flaky_map(Faults& faults) {
  DataStoreClass cls = vorn_datastore::chroma_data_store();
  cls.name = "FlakyDataStore";
  cls.construct = [&faults](const Json&) {
    ++faults.builds;
    return std::make_shared<FlakyStore>(faults);
  };
  return {{"flaky", cls}};
}

// element("f", 2) has chunk_id "f-2", text "chunk f-2" and order 2.0. An empty text means the
// default one, so this helper can't make a chunk without text.
inline Json element(const std::string& file, int n, const std::string& text = "") {
  std::string id = file + "-" + std::to_string(n);
  return {{"text", text.empty() ? "chunk " + id : text},
          {"structure", "paragraph"},
          {"metadata",
           {{"source", "a.pdf"},
            {"source_type", "pdf"},
            {"loaded_datetime", "2024-01-01 00:00:00"},
            {"file_id", file},
            {"chunk_id", id},
            {"order", static_cast<double>(n)}}}};
}

// Numbers from 1, so elements("f", 3) holds f-1 to f-3; a count of 0 gives an empty array.
inline Json elements(const std::string& file, int count) {
  Json out = Json::array();
  for (int i = 1; i <= count; ++i) out.push_back(element(file, i));
  return out;
}

// Keeps the order of the page, so tests can check sorting as well as content.
inline std::vector<std::string> chunk_ids(const Json& page) {
  std::vector<std::string> out;
  for (const Json& c : page["chunks"]) out.push_back(c["metadata"]["chunk_id"]);
  return out;
}

// Pass "flaky" as the engine to reach the store of flaky_map().
inline Json vector_opts(const std::string& engine = "chroma") {
  return {{"em_invoker_kwargs", {{"model_id", "hashed/16"}, {"credentials", {{"api_key", "sk-1"}}}}},
          {"db_engine", engine},
          {"db_config", {{"collection_name", "docs"}}}};
}

inline Json fulltext_opts(const std::string& engine = "chroma") {
  return {{"db_engine", engine}, {"db_config", {{"collection_name", "docs"}}}};
}

// What a call raises as "<class>: <message>" for a setting error (an
// InvalidConfigError) or a ValueError, "nothing" when it returns.
inline std::string raised(const std::function<void()>& call) {
  // InvalidConfigError has to be caught first: some setting errors are also ValueErrors and would
  // otherwise lose their own class name. Other exceptions pass through to the test.
  try {
    call();
  } catch (const InvalidConfigError& e) {
    return std::string(e.name()) + ": " + e.what();
  } catch (const ValueError& e) {
    return std::string("ValueError: ") + e.what();
  }
  return "nothing";
}

}  // namespace vorn_tessary::indexer::fixtures
