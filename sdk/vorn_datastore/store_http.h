// What the stores that speak HTTP share.
#pragma once
#include <string>

#include "vorn_datastore/store.h"
#include "vorn_tessary/base/http_client.h"

namespace vorn_datastore {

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

}  // namespace vorn_datastore
