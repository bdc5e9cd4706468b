/*
 * Runs a chain of loaders over one source, feeding the result of one into the next, with an
 * optional cache around the whole chain. A load checks the options, derives a key from the source,
 * the loaders' descriptions and the options, and tries the cache before running anything. On a
 * miss the loaders run in the order they were added, and the final result is stored under that
 * same key. The rendering helpers must stay deterministic, because a change in their output
 * changes the keys and stored results are no longer found.
 */
#include "vorn_tessary/loader/pipeline_loader.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <typeinfo>

#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/component/option_records.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/internal/stable_attributes.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader {
namespace {

// The function-local static is built on first use, and the language makes that initialisation
// happen once even with several threads.
const vorn_core::Logger& logger() {
  static const vorn_core::Logger log = vorn_core::LoggerManager().get_logger("PipelineLoader");
  return log;
}

// The keys of a JSON object in sorted order (Python's sorted() of str).
std::vector<std::string> sorted_keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end(),
            [](const std::string& a, const std::string& b) { return decode_utf8(a) < decode_utf8(b); });
  return keys;
}

std::string error_text(std::exception_ptr error) { return describe_error(error).message; }

// The unqualified class name of a loader without settings of its own, so
// that two such loaders of different classes never share a cache key.
std::string cpp_class_name(const BaseLoader& loader) {
  int status = 0;
  // The demangler allocates the name with malloc, so it is copied into a string and released with
  // free, which accepts null. If demangling fails the raw type name is used.
  char* name = abi::__cxa_demangle(typeid(loader).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(loader).name();
  std::free(name);
  // Cuts at the last "::", so a::b::PlainLoader gives PlainLoader.
  const size_t colon = out.rfind("::");
  return colon == std::string::npos ? out : out.substr(colon + 2);
}

}  // namespace

std::string stable_value_identifier(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "None";
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
      return std::to_string(value.get<int64_t>());
    // Unsigned values have their own case because reading one above the int64 range as signed
    // would change it.
    case Json::value_t::number_unsigned:
      return std::to_string(value.get<uint64_t>());
    case Json::value_t::number_float:
      return float_repr(value.get<double>());
    case Json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ",";
        out += stable_value_identifier(value[i]);
      }
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (const std::string& k : sorted_keys(value)) {
        if (!first) out += ",";
        first = false;
        out += k + ":" + stable_value_identifier(value[k]);
      }
      return out + "}";
    }
    default:
      return repr(value);
  }
}

// Values are rendered to text first and then printed as dict strings, so the number 150 appears as
// '150' in quotes. Anything but an object gives "{}".
std::string loader_identifier(const Json& attributes) {
  Json printed = Json::object();
  if (attributes.is_object()) {
    for (const std::string& k : sorted_keys(attributes)) {
      // A logger is not a setting that shapes the result, so it stays out of the key.
      if (k == "logger") continue;
      printed[k] = stable_value_identifier(attributes[k]);
    }
  }
  return repr(printed);
}

PipelineLoader::PipelineLoader(std::shared_ptr<vorn_datastore::BaseHybridCache> cache_data_store)
    : cache_(std::move(cache_data_store)) {}

void PipelineLoader::add_loader(std::shared_ptr<BaseLoader> loader, LoaderDescriber describe) {
  // Both vectors grow together, a null describer included, because cache_key_prefix reads them by
  // the same index.
  loaders_.push_back(std::move(loader));
  describers_.push_back(std::move(describe));
}

std::string PipelineLoader::cache_key_prefix(const Json& options) const {
  std::string out;
  for (size_t i = 0; i < loaders_.size(); ++i) {
    if (i) out += "_";
    std::pair<std::string, std::string> d;
    // A describer given by the caller wins even if the loader describes itself. The bare class
    // name is the last resort.
    if (describers_[i]) {
      d = describers_[i]();
    } else if (const auto* s = dynamic_cast<const StableAttributes*>(loaders_[i].get())) {
      d = {s->class_name(), loader_identifier(s->stable_attributes())};
    } else {
      d = {cpp_class_name(*loaders_[i]), "{}"};
    }
    out += d.first + ":" + d.second;
  }
  // Sorting makes the key independent of the order in which options were given.
  Json sorted = Json::object();
  if (options.is_object()) {
    for (const std::string& k : sorted_keys(options)) sorted[k] = options[k];
  }
  return out + "_" + repr(sorted);
}

LoadedElements PipelineLoader::load(const std::string& source, const Json& options) {
  // Without a hook the other overload never returns nullopt, so there is a value to dereference.
  return *load(source, options, nullptr);
}

std::optional<LoadedElements> PipelineLoader::load(const std::string& source, const Json& options,
                                                   const LastLoad& last_load) {
  return guarded([&]() -> std::optional<LoadedElements> {
    const Json opts = options.is_object() ? options : Json::object();
    const Options read(opts, component_name());
    // These names belong to the loaders' own parameters. With no loader to call there is no clash,
    // so the options are accepted.
    if (read.present("source") || read.present("loaded_elements")) {
      if (!loaders_.empty()) {
        throw TypeError("load() got multiple values for keyword argument");
      }
    }
    // Read before the cache is asked, so a ttl of the wrong type fails even when a result is
    // stored.
    const std::optional<int64_t> ttl = read.read<PipelineLoaderOptions>().ttl;
    std::string key;
    if (cache_) {
      const std::string prefix = cache_key_prefix(opts);
      logger().debug("Generating cache key from pipeline loader configuration");
      key = vorn_datastore::generate_cache_key(source, prefix);
      Json cached;
      log_and_go_on([&] { cached = cache_->retrieve(key); },
                    [&](std::exception_ptr e) {
                      logger().info("Failed to retrieve cache for " + source + " with cache key: " + key +
                                    " due to " + error_text(e));
                    });
      // A failed read leaves cached null, which counts as a miss just as an absent entry does. A
      // stored empty list is falsy too, so the loaders run again.
      if (model::py_truthy(cached)) {
        logger().info("Cache found for " + source + " with cache key: " + key);
        return LoadedElements(std::move(cached));
      }
    }
    LoadedElements elements = model::ElementList();
    for (size_t i = 0; i < loaders_.size(); ++i) {
      const bool last = i + 1 == loaders_.size();
      // The hook comes into play only without a cache, since a result handed over piecemeal could
      // not be stored. If it returns false the loader runs normally below.
      if (last && last_load && !cache_ && last_load(*loaders_[i], elements, opts)) {
        return std::nullopt;
      }
      // An exception leaves the loop here, so later loaders do not run and nothing is stored.
      elements = loaders_[i]->load_document(source, elements, opts);
    }
    if (cache_ && !key.empty()) {
      logger().info("Storing cache for " + source + " with cache key: " + key);
      log_and_go_on([&] { cache_->store(key, elements.to_json(), ttl); },
                    [&](std::exception_ptr e) {
                      logger().info("Failed to store cache for " + source + " with cache key: " + key +
                                    " due to " + error_text(e));
                    });
    }
    return elements;
  });
}

}  // namespace vorn_tessary::loader
