/*
 * Describes each data-store class as a value: its name, the parameters it declares and a function
 * that builds a store from JSON options. The Chroma constructor chooses between a server and an
 * embedded SQLite database by the options present, while the two REST engines share one
 * description that differs in name and engine. Each description is a function-local static, built
 * on the first call and handed out by reference from then on.
 */
#include "vorn_datastore/store_classes.h"

#include <filesystem>

#include "vorn_datastore/chroma_http_store.h"
#include "vorn_datastore/rest_store.h"
#include "vorn_datastore/sqlite_store.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_datastore {

namespace {

// A missing key and an explicit null both come back as null, so callers treat them alike.
Json opt(const Json& options, const char* key) {
  auto it = options.find(key);
  return it == options.end() ? Json() : *it;
}

std::string text_opt(const Json& options, const char* key, const std::string& fallback = "") {
  Json v = opt(options, key);
  // The fallback replaces only a missing or null option; an empty string is returned as given, and
  // other types raise instead of being converted.
  if (v.is_null()) return fallback;
  if (!v.is_string()) throw vorn_tessary::TypeError(std::string(key) + " must be a string");
  return v.get<std::string>();
}

std::shared_ptr<BaseDataStore> make_chroma(const Json& options) {
  const std::string collection = text_opt(options, "collection_name");
  // Checked before anything is opened or created, so a bad name leaves no folder behind. A missing
  // collection_name arrives as "" and fails the length rule.
  validate_store_name("chroma", collection);
  Json host = opt(options, "host");
  // A host takes precedence: persist_directory is not read here once one is given.
  if (!host.is_null()) return make_chroma_http_store(collection, options);
  std::string dir = text_opt(options, "persist_directory");
  // Without a folder SQLite keeps the database in memory and writes no store file.
  if (dir.empty()) return std::make_shared<SQLiteDataStore>(":memory:", collection);
  std::error_code ec;
  // With the error code overload a failure is reported in ec and raised below as OSError, not as a
  // filesystem exception. A folder that already exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) throw vorn_tessary::OSError("cannot create the store folder: " + ec.message());
  return std::make_shared<SQLiteDataStore>(dir + "/vorn_store.sqlite3", collection);
}

// The class of a REST store of `engine` (OpenSearch and Elasticsearch share
// their parameters).
DataStoreClass rest_store_class(const char* name, std::string engine) {
  // The lists follow the field order of DataStoreClass: constructor, with_vector, then
  // with_fulltext, which declares nothing. The lambda copies engine because it outlives this call.
  return {name,
          {{"index_name", Param::kPositionalOrKeyword, true},
           {"url", Param::kPositionalOrKeyword, true},
           {"api_key", Param::kPositionalOrKeyword, false},
           {"username", Param::kPositionalOrKeyword, false},
           {"password", Param::kPositionalOrKeyword, false},
           {"verify_certs", Param::kPositionalOrKeyword, false},
           {"ca_certs", Param::kPositionalOrKeyword, false},
           {"request_timeout", Param::kPositionalOrKeyword, false}},
          {{"em_invoker", Param::kPositionalOrKeyword, false},
           {"vector_dimension", Param::kPositionalOrKeyword, false}},
          {},
          [engine](const Json& options) { return make_rest_store(engine, options); }};
}

}  // namespace

const DataStoreClass& chroma_data_store() {
  // Only collection_name is required, since the choice between server, folder and memory is made
  // from the optional parameters when make_chroma runs.
  static const DataStoreClass cls{"ChromaDataStore",
                                  {{"collection_name", Param::kPositionalOrKeyword, true},
                                   {"persist_directory", Param::kPositionalOrKeyword, false},
                                   {"host", Param::kPositionalOrKeyword, false},
                                   {"port", Param::kPositionalOrKeyword, false},
                                   {"ssl", Param::kPositionalOrKeyword, false},
                                   {"headers", Param::kPositionalOrKeyword, false},
                                   {"tenant", Param::kPositionalOrKeyword, false},
                                   {"database", Param::kPositionalOrKeyword, false},
                                   {"verify_certs", Param::kPositionalOrKeyword, false},
                                   {"request_timeout", Param::kPositionalOrKeyword, false}},
                                  {{"em_invoker", Param::kPositionalOrKeyword, false}},
                                  {},
                                  make_chroma};
  return cls;
}

const DataStoreClass& elasticsearch_data_store() {
  static const DataStoreClass cls = rest_store_class("ElasticsearchDataStore", "elasticsearch");
  return cls;
}

const DataStoreClass& opensearch_data_store() {
  static const DataStoreClass cls = rest_store_class("OpenSearchDataStore", "opensearch");
  return cls;
}

}  // namespace vorn_datastore
