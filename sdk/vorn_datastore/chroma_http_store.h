// The Chroma store over Chroma's HTTP API (the "chroma" engine with a host).
//   auto store = make_chroma_http_store("docs", {{"host", "127.0.0.1"}, {"port", 8000}});
#pragma once
#include <memory>

#include "vorn_datastore/store.h"

namespace vorn_datastore {

std::shared_ptr<BaseDataStore> make_chroma_http_store(const std::string& collection, const Json& options);

}  // namespace vorn_datastore
