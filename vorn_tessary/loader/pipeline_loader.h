// PipelineLoader: runs loaders in order over one source, each given the
// previous loader's result; optionally caches the whole result in a hybrid
// cache under a key of the source (and its content), the loaders' settings
// and the call's options.
//   PipelineLoader p(cache);
//   p.add_loader(std::make_shared<pdf::MuPDFLoader>());
//   LoadedElements elements = p.load("report.pdf", Json::object());
// Not synchronised: add every loader before loads run on several threads.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn_datastore/cache.h"
#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader {

// How a loader is named in the cache key: its class name and identifier.
using LoaderDescriber = std::function<std::pair<std::string, std::string>()>;

class PipelineLoader : public Component {
 public:
  explicit PipelineLoader(std::shared_ptr<vorn_datastore::BaseHybridCache> cache_data_store = nullptr);

  // Appends `loader`. `describe` names a loader that is not a native one
  // (a caller's Python loader); native loaders describe themselves.
  void add_loader(std::shared_ptr<BaseLoader> loader, LoaderDescriber describe = nullptr);

  // Runs every loader with the source, the previous result (first: []) and
  // every option; returns the last result (records, unless a caller's own
  // loader or the cache gave it in another form). With a cache, a stored result is
  // returned without running any loader, and a new one is stored with the
  // option "ttl" (seconds, none: no expiry). A failed cache read or write is
  // logged and the load goes on. Errors of the coded family pass unchanged;
  // others become UnexpectedError naming the component (a host subclass by
  // its own name).
  LoadedElements load(const std::string& source, const Json& options);
  // Runs the last loader for a caller that takes its elements as they are
  // made (a long PDF's pages): true once it handed them all over, false
  // before running anything to have the loader run as ever.
  using LastLoad = std::function<bool(BaseLoader& last, const LoadedElements& loaded, const Json& options)>;
  // The same as load, with the last loader run through `last` when there is
  // no cache to store the whole result: nullopt when `last` took it.
  std::optional<LoadedElements> load(const std::string& source, const Json& options, const LastLoad& last);

  // "<Class>:<identifier>" per loader joined by "_", then "_" and the
  // options sorted by name, printed as a Python dict.
  std::string cache_key_prefix(const Json& options) const;

  const std::vector<std::shared_ptr<BaseLoader>>& loaders() const { return loaders_; }
  std::string class_name() const override { return "PipelineLoader"; }
  const std::shared_ptr<vorn_datastore::BaseHybridCache>& cache_data_store() const { return cache_; }

 private:
  std::vector<std::shared_ptr<BaseLoader>> loaders_;
  std::vector<LoaderDescriber> describers_;
  std::shared_ptr<vorn_datastore::BaseHybridCache> cache_;
};

// The stable rendering of a value: None, True/False, numbers as Python
// prints them, text unquoted, "[a,b]" for lists, "{k:v}" with sorted keys
// for maps.
std::string stable_value_identifier(const Json& value);

// The identifier of a loader from its settings: "{'name': 'rendering', ...}"
// sorted by name ("{}" without settings).
std::string loader_identifier(const Json& attributes);

}  // namespace vorn_tessary::loader
