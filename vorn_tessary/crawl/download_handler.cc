/*
 * Keeps one process-wide, mutex-guarded map from handler names to the factories that build them,
 * and turns HTTP transport errors into the Failure form that errbacks are given.
 */
#include "vorn_tessary/crawl/download_handler.h"

#include <map>
#include <mutex>

#include "vorn_tessary/base/http_client.h"

namespace vorn_tessary::crawl {

namespace {
struct Registry {
  std::mutex mu;
  std::map<std::string, DownloadHandlerFactory> factories;
};
Registry& registry() {
  // Never deleted, so lookups during static destruction at exit still find a live mutex and map.
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

Failure transport_failure(const HttpTransportError& error, Request request) {
  Failure f;
  switch (error.kind()) {
    case HttpTransportError::kBodyTooLarge:
      f.kind = Failure::kTooLarge;
      break;
    case HttpTransportError::kRefused:
      f.kind = Failure::kRefused;
      break;
    default:
      f.kind = Failure::kTransport;
      break;
  }
  f.message = error.what();
  f.request = std::move(request);
  f.error = std::make_exception_ptr(error);
  return f;
}

void register_download_handler(const std::string& name, DownloadHandlerFactory factory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Registering a name again replaces its factory; copies already handed out stay as they were.
  r.factories[name] = std::move(factory);
}

// An unknown name gives a default-constructed factory, which the caller must check for. The result
// is a copy, so it runs outside the lock and may itself use the registry.
DownloadHandlerFactory find_download_handler(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.factories.find(name);
  return it == r.factories.end() ? DownloadHandlerFactory() : it->second;
}

}  // namespace vorn_tessary::crawl
