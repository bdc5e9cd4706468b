// HttpStore: the base of the stores that speak HTTP (Chroma's HTTP API, the
// OpenSearch and Elasticsearch REST APIs). It keeps the engine name, the
// connection settings and idle connections (StoreTransport), and the two
// capabilities, which hand every call to the store's own operations:
//   class MyStore : public HttpStore<MyStore> {
//     // write_records, retrieve, retrieve_stored, update, remove,
//     // text_search, vector_search; kTakesConflicts
//   };
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vorn_datastore/store.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {

using vorn_tessary::HttpRequest;
using vorn_tessary::HttpResponse;

// The store error for a request that got no answer.
inline StoreConnectionError connection_error(const std::string& engine,
                                             const vorn_tessary::HttpTransportError& e) {
  using vorn_tessary::HttpTransportError;
  const StoreConnectionError::Kind kind =
      e.kind() == HttpTransportError::kConnectTimeout ? StoreConnectionError::kConnectTimeout
      : e.kind() == HttpTransportError::kReadTimeout  ? StoreConnectionError::kReadTimeout
                                                      : StoreConnectionError::kConnect;
  return StoreConnectionError(engine, kind, e.what());
}

// Idle clients, each keeping its connection alive, so that threads sharing
// a store send side by side, each on a connection of its own. Threads may
// share one.
class IdleClients {
 public:
  // The answer to `request` on an idle client (or a new one), whatever its
  // status; raises as HttpClient::send does, dropping the client and its
  // connection.
  HttpResponse send(const HttpRequest& request);

 private:
  static constexpr size_t kKept = 16;
  std::mutex mu_;
  std::vector<std::unique_ptr<vorn_tessary::HttpClient>> idle_;
};

// How a store reaches its server: time-out, TLS checks and headers of every
// request, over idle clients. Threads may share one.
class StoreTransport {
 public:
  explicit StoreTransport(std::string engine) : engine_(std::move(engine)) {}

  double timeout = 60;
  bool verify = true;
  std::string ca_file;  // empty: the system's trust anchors
  // Sent first with every request.
  std::vector<std::pair<std::string, std::string>> headers;

  // The answer to `request` sent with the settings above (its own headers
  // after the store's), whatever its status. A request that got no answer
  // raises StoreConnectionError (its connection is dropped).
  vorn_tessary::HttpResponse send(vorn_tessary::HttpRequest request);

 private:
  std::string engine_;
  IdleClients clients_;
};

// The full-text capability of an HTTP store: each call is the store's.
template <class Store>
class HttpFulltext final : public BaseFulltextCapability {
 public:
  explicit HttpFulltext(Store& s) : s_(s) {}
  void create(const std::vector<Chunk>& chunks) override { s_.write_records(chunks, {}); }
  std::vector<Chunk> retrieve(const std::optional<Filter>& f, const QueryOptions& o) override {
    return s_.retrieve(f, o);
  }
  std::vector<StoredChunk> retrieve_stored(const std::optional<Filter>& f, const QueryOptions& o) override {
    return s_.retrieve_stored(f, o);
  }
  void update(const Json& values, const Filter& f) override { s_.update(values, f); }
  DeleteResult delete_(const Filter& f, const std::string& conflicts) override {
    return s_.remove(f, conflicts);
  }
  std::vector<Chunk> search(const std::string& q, const std::optional<Filter>& f, int64_t limit) override {
    return s_.text_search(q, f, limit);
  }

 private:
  Store& s_;
};

// The vector capability of an HTTP store: each call is the store's, with
// the embedding invoker the store was set up with.
template <class Store>
class HttpVector final : public BaseVectorCapability {
 public:
  HttpVector(Store& s, std::shared_ptr<vorn_inference::BaseEMInvoker> em) : s_(s), em_(std::move(em)) {}
  void create_from_vector(const std::vector<std::pair<Chunk, Vector>>& records) override {
    std::vector<Chunk> chunks;
    std::vector<const Vector*> vectors;
    chunks.reserve(records.size());
    for (const auto& [c, v] : records) {
      chunks.push_back(c);
      vectors.push_back(&v);
    }
    s_.write_records(chunks, vectors);
  }
  void update(const Json& values, const Filter& f) override { s_.update(values, f); }
  DeleteResult delete_(const Filter& f, const std::string& conflicts) override {
    return s_.remove(f, conflicts);
  }
  std::vector<std::pair<Chunk, double>> search_by_vector(const Vector& q, int64_t k,
                                                         const std::optional<Filter>& f) override {
    return s_.vector_search(q, k, f);
  }
  std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker() const override { return em_; }
  bool takes_conflicts_option() const override { return Store::kTakesConflicts; }

 private:
  Store& s_;
  std::shared_ptr<vorn_inference::BaseEMInvoker> em_;
};

// The base of the store `Store` (derived from it) that speaks HTTP.
template <class Store>
class HttpStore : public BaseDataStore {
 public:
  explicit HttpStore(std::string engine) : engine_(engine), transport_(std::move(engine)) {}

  std::string engine() const override { return engine_; }
  void with_vector(const Json&, std::shared_ptr<vorn_inference::BaseEMInvoker> em) override {
    vector_ = std::make_unique<HttpVector<Store>>(self(), std::move(em));
  }
  void with_fulltext(const Json&) override { fulltext_ = std::make_unique<HttpFulltext<Store>>(self()); }
  BaseVectorCapability& vector() override {
    if (!vector_) throw vorn_tessary::RuntimeError("the store's vector capability was not set up");
    return *vector_;
  }
  BaseFulltextCapability& fulltext() override {
    if (!fulltext_) {
      throw vorn_tessary::RuntimeError("the store's full-text capability was not set up");
    }
    return *fulltext_;
  }

 protected:
  Store& self() { return static_cast<Store&>(*this); }

  std::string engine_;
  StoreTransport transport_;

 private:
  std::unique_ptr<HttpVector<Store>> vector_;
  std::unique_ptr<HttpFulltext<Store>> fulltext_;
};

}  // namespace vorn_datastore
