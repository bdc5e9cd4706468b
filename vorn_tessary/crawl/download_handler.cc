#include "vorn_tessary/crawl/download_handler.h"

#include <map>
#include <mutex>

namespace vorn_tessary::crawl {

namespace {
struct Registry {
  std::mutex mu;
  std::map<std::string, DownloadHandlerFactory> factories;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}
}  // namespace

void register_download_handler(const std::string& name, DownloadHandlerFactory factory) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  r.factories[name] = std::move(factory);
}

DownloadHandlerFactory find_download_handler(const std::string& name) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.factories.find(name);
  return it == r.factories.end() ? DownloadHandlerFactory() : it->second;
}

}  // namespace vorn_tessary::crawl
