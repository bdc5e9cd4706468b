/*
 * Sends requests over a pool of idle keep-alive clients. The transport puts its store-wide
 * settings on each request first, and turns one that got no answer into the store's connection
 * error.
 */
#include "vorn_datastore/store_http.h"

namespace vorn_datastore {

HttpResponse IdleClients::send(const HttpRequest& request) {
  std::unique_ptr<vorn_tessary::HttpClient> client;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!idle_.empty()) {
      client = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!client) client = std::make_unique<vorn_tessary::HttpClient>();
  HttpResponse r = client->send(request);
  // The pool was unlocked during the send, so other threads could use it meanwhile; past kKept
  // idle clients, this one is closed instead.
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.size() < kKept) idle_.push_back(std::move(client));
  return r;
}

HttpResponse StoreTransport::send(HttpRequest request) {
  request.timeout_seconds = timeout;
  request.verify_tls = verify;
  request.ca_file = ca_file;
  request.headers.insert(request.headers.begin(), headers.begin(), headers.end());
  try {
    return clients_.send(request);
  } catch (const vorn_tessary::HttpTransportError& e) {
    throw connection_error(engine_, e);
  }
}

}  // namespace vorn_datastore
