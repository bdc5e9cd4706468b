// The OpenSearch and Elasticsearch store: one REST client over the library's
// HTTP client. Ids and file ids are mapped as keywords; writes go through
// _bulk with a check of every item; pages sort on the order field and walk
// deep pages with search_after; deletes run _delete_by_query with
// conflicts=proceed and answer its counts; metadata patches run
// _update_by_query with the values as script parameters only.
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
