// The data-store classes of the default engine map: each names the
// concrete store it constructs, so they sit above the stores themselves.
//   auto store = chroma_data_store().construct({{"collection_name", "docs"}});
// Thread-safe: each class is built once, on first use.
#pragma once
#include "vorn_datastore/store.h"

namespace vorn_datastore {

const DataStoreClass& chroma_data_store();
const DataStoreClass& elasticsearch_data_store();
const DataStoreClass& opensearch_data_store();

}  // namespace vorn_datastore
