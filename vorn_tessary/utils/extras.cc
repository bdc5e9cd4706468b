/*
 * Finds, loads and remembers the shared modules of optional extras. A request first looks in the
 * table of loaded interfaces, then tries each candidate folder, and turns a failure into one
 * MissingDependencyError carrying the reason. One mutex guards the table and is held during
 * loading, so two threads cannot load the same extra twice.
 */
#include "vorn_tessary/utils/extras.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include <dlfcn.h>

#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

std::mutex g_mutex;
// Interface pointers by extra name; std::less<> allows lookup by string_view without building a
// string.
std::map<std::string, const void*, std::less<>> g_loaded;

// Where extras' modules live: the "_extras" folder beside the module holding
// this code (the Python extension), then the build tree's (test binaries).
std::vector<std::filesystem::path> extra_folders() {
  std::vector<std::filesystem::path> out;
  Dl_info info;
  if (dladdr(reinterpret_cast<const void*>(&load_extra), &info) && info.dli_fname) {
    out.push_back(std::filesystem::path(info.dli_fname).parent_path() / "_extras");
  }
#ifdef VT_EXTRAS_DIR
  out.emplace_back(VT_EXTRAS_DIR);
#endif
  return out;
}

}  // namespace

const void* load_extra(std::string_view extra, std::string_view component) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (auto it = g_loaded.find(extra); it != g_loaded.end()) return it->second;
  const std::string file = "libvt_extra_" + std::string(extra) + ".so";
  std::string reason = "its module " + file + " is not installed";
  for (const auto& folder : extra_folders()) {
    const std::filesystem::path path = folder / file;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* err = dlerror();
      reason = err ? err : "it could not be loaded";
      // The first folder that has the file decides: when that file fails to load, later folders
      // are not tried and the loader's own message becomes the reason.
      break;
    }
    auto api = reinterpret_cast<const void* (*)()>(dlsym(handle, "vt_extra_api"));
    if (!api) {
      reason = file + " has no entry point";
      break;
    }
    const void* out = api();
    // Only successes are remembered, so a failed extra is looked for again on the next call. The
    // handle is never closed, which keeps the returned pointer valid.
    g_loaded.emplace(std::string(extra), out);
    return out;
  }
  throw MissingDependencyError(std::string(component) + " needs the optional extra \"" + std::string(extra) +
                                   "\" (" + reason + "). Please install it: pip install \"vorn-tessary[" +
                                   std::string(extra) + "]\" and the system libraries it names.",
                               std::string(component));
}

bool extra_loaded(std::string_view extra) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_loaded.find(extra) != g_loaded.end();
}

}  // namespace vorn_tessary
