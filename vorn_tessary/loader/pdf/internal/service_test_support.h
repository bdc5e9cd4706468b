// What the tests of the service loaders share: a cache of the test's own
// that can be made to fail, and a small file in a fresh folder (the loaders
// send its bytes and never read inside them).
#pragma once
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "vorn_datastore/cache.h"

namespace vorn_testing {

struct MapCache : vorn_datastore::BaseHybridCache {
  std::map<std::string, vorn_datastore::Json> entries;
  bool fail_reads = false;
  bool fail_writes = false;
  vorn_datastore::Json retrieve(const std::string& key) override {
    if (fail_reads) throw std::runtime_error("cache down");
    auto it = entries.find(key);
    return it == entries.end() ? vorn_datastore::Json() : it->second;
  }
  void store(const std::string& key, const vorn_datastore::Json& value, std::optional<int64_t>) override {
    if (fail_writes) throw std::runtime_error("disk full");
    entries[key] = value;
  }
};

struct TempFile {
  explicit TempFile(const std::string& name, const std::string& bytes = "%PDF-1.4 scan") {
    static std::atomic<int> n{0};
    dir = std::filesystem::temp_directory_path() /
          ("vt-service-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(dir / "a");
    path = (dir / "a" / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
  }
  ~TempFile() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::string path;
};

}  // namespace vorn_testing
