// Building the vector indexer's data store from one flat configuration, and
// the embedding options that may be stored beside each chunk.
//   auto store = create_datastore_instance(invoker, db_config, chroma_data_store());
//   Json stored = redact_em_invoker_kwargs(em_invoker_kwargs);
#pragma once
#include <memory>

#include "vorn_datastore/store.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_inference {
class BaseEMInvoker;
}

namespace vorn_tessary::indexer {

// A copy of `em_invoker_kwargs` without any secret: every key, at any depth
// (inside maps and lists), named like a credential (credentials, api_key,
// token, password, secret, authorization, ...; any case, '-' or '_') is
// removed. The argument is not changed.
Json redact_em_invoker_kwargs(const Json& em_invoker_kwargs);

// Whether a configuration key names a secret.
bool is_secret_key(const std::string& key);

// Constructs `data_store_class` with the db_config entries its constructor
// declares, then calls with_vector (with the invoker) and with_fulltext with
// the entries each declares. Raises ValueError "Invalid parameters for <cls>
// or with_vector(): ..." for keys that neither the constructor nor
// with_vector declares, and the missing-parameter error of
// filter_kwargs_by_signature; the store's own errors pass through.
std::shared_ptr<vorn_datastore::BaseDataStore> create_datastore_instance(
    std::shared_ptr<vorn_inference::BaseEMInvoker> em_invoker, const Json& db_config,
    const vorn_datastore::DataStoreClass& data_store_class);

}  // namespace vorn_tessary::indexer
