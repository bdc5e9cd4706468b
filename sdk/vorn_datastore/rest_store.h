// The OpenSearch and Elasticsearch store: one REST client over the library's
// HTTP client. Ids and file ids are mapped as keywords and the order as a
// number; a flattened copy of each record's metadata (one keyword term per
// key path and value) makes a filter on any other metadata key answer as the
// embedded store does (1 == 1.0 == true, never "1"). Writes go through _bulk with a check of every item;
// pages sort on the order field and walk deep pages with search_after;
// deletes and metadata patches walk the matches and write them back under
// the engines' optimistic concurrency control, counting version conflicts.
// Vector search: knn over a dense_vector field on Elasticsearch, a cosine
// script over the stored vectors on OpenSearch (and on Elasticsearch indexes
// made without that field).
//   auto store = make_rest_store("opensearch", {{"index_name", "docs"},
//                                               {"url", "http://127.0.0.1:9200"}});
// Basic (username, password) or API-key authentication; TLS is verified
// unless verify_certs is false.
#pragma once
#include <memory>

#include "vorn_datastore/store.h"

namespace vorn_datastore {

// `engine` "opensearch" or "elasticsearch". Raises ValueError for an index
// name the engine refuses, TypeError for an option of the wrong kind.
std::shared_ptr<BaseDataStore> make_rest_store(const std::string& engine, const Json& options);

}  // namespace vorn_datastore
