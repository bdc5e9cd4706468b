/*
 * Builds audio-to-text converters from configs, keeps them in a least-recently-used cache and
 * tries them in order on a source. Callers first turn configs into converters, then transcribe
 * with them, then make elements of the transcripts. The cache is a list ordered by use plus an
 * index from digest to list node; both change together under one mutex. Building and transcribing
 * run outside that lock, and shared pointers keep a converter alive for its users after it leaves
 * the cache.
 */
#include "vorn_tessary/loader/audio/transcription_cascade.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/sha256.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/loader_utils.h"

namespace vorn_tessary::loader::audio {
namespace {

// An error's message text (a caller's Python error too, without its class).
std::string message_of(std::exception_ptr error) { return describe_error(error).message; }

}  // namespace

Json converter_kwargs(const Json& config) {
  if (!config.is_object() || !config.contains("approach_type")) throw KeyError("approach_type");
  Json kwargs = config.contains("kwargs") ? config["kwargs"] : Json::object();
  if (!kwargs.is_object())
    throw TypeError("argument after ** must be a mapping, not " + std::string(py_type_name(kwargs)));
  // These are the arguments the builder call sets itself, so kwargs such as {"preset": "x"} are
  // refused rather than left to compete with the config's own preset.
  for (const char* fixed : {"source_modality", "target_modality", "task_type", "approach_type", "preset"}) {
    if (kwargs.contains(fixed)) {
      throw TypeError(std::string("build_modality_converter() got multiple values for keyword argument '") +
                      fixed + "'");
    }
  }
  return kwargs;
}

std::shared_ptr<BaseAudioToText> build_from_config(const Json& config) {
  // Must run before the lookup below: it proves that "approach_type" is there, and reading an
  // absent key of a const Json is undefined.
  const Json kwargs = converter_kwargs(config);
  const Json& approach = config["approach_type"];
  // An approach that is not a string becomes nullopt, so it ends in the same ValueError as an
  // unknown name.
  const auto member =
      approach.is_string() ? vorn_multimodal::approach_from_value(approach.get<std::string>()) : std::nullopt;
  if (!member) throw ValueError(repr(approach) + " is not a valid ModalityConverterApproach");
  return vorn_multimodal::build_modality_converter(
      vorn_multimodal::Modality::kAudio, vorn_multimodal::Modality::kText,
      vorn_multimodal::ModalityConverterTask::kTranscript, *member,
      config.contains("preset") ? config["preset"] : Json(), kwargs);
}

Json build_default_converter_configs(bool youtube_first) {
  Json whisper{{"approach_type", "whisper"}};
  const char* key = std::getenv("OPENAI_API_KEY");
  // The environment key goes into the kwargs, so AudioLoader's fallback keys do not replace it.
  // When the variable is unset or empty, "kwargs" stays absent and a fallback key can still be
  // filled in.
  if (key && *key) whisper["kwargs"] = Json{{"api_key", key}};
  if (youtube_first) return Json::array({Json{{"approach_type", "youtube"}}, whisper});
  return Json::array({whisper});
}

// A capacity of 0 is raised to 1, so the newest entry survives trimming. The logger is made from
// the member component_, not from the parameter, which has been moved from by then; component_
// therefore has to stay declared before logger_.
TranscriptionCascade::TranscriptionCascade(std::string component, ConverterBuilder builder,
                                           size_t cache_capacity)
    : component_(std::move(component)),
      builder_(std::move(builder)),
      capacity_(std::max<size_t>(1, cache_capacity)),
      logger_(vorn_core::LoggerManager().get_logger(component_)) {}

// Sorting makes {"a":1,"b":2} and {"b":2,"a":1} share one converter. The kwargs are part of the
// digest, so a changed API key leads to a new converter, and the cache key shows only the hash.
std::string TranscriptionCascade::make_converter_cache_key(const Json& config) {
  DumpOptions options;
  options.sort_keys = true;
  options.item_separator = ",";
  options.key_separator = ":";
  return sha256_hex(dumps(config, options));
}

size_t TranscriptionCascade::cached() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lru_.size();
}

std::vector<std::pair<std::string, std::shared_ptr<BaseAudioToText>>> TranscriptionCascade::entries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied in reverse while the lock is held, so the caller's snapshot is unaffected by later
  // evictions.
  return {lru_.rbegin(), lru_.rend()};
}

Converters TranscriptionCascade::initialize(const Json& configs) {
  if (!configs.is_array()) throw TypeError("converter_configs must be a list");
  Converters out;
  for (const Json& config : configs) {
    const std::string key = make_converter_cache_key(config);
    // Used only in the log lines; a config without an approach logs null here and is left for the
    // builder to judge.
    const Json approach =
        config.is_object() && config.contains("approach_type") ? config["approach_type"] : Json();
    {
      // The lock covers just the lookup, so a slow build does not hold up other threads. The price
      // is that two threads may build the same config at once.
      std::lock_guard<std::mutex> lock(mutex_);
      if (auto it = index_.find(key); it != index_.end()) {
        // Splicing moves the node to the front without invalidating iterators, so the index entry
        // stays correct.
        lru_.splice(lru_.begin(), lru_, it->second);
        out.push_back(it->second->second);
        logger_.debug("Reusing cached converter for approach '%s'", Json::array({approach}));
        continue;
      }
    }
    logger_.info("Initializing converter '%s'", Json::array({approach}));
    // If the builder throws, nothing is cached for this config and the whole call ends; converters
    // cached earlier in the loop remain.
    std::shared_ptr<BaseAudioToText> converter = builder_(config);
    std::lock_guard<std::mutex> lock(mutex_);
    // Another thread may have added this key during the build. Its node must go first: with two
    // nodes for one key, evicting the older would erase the index entry of the newer. Whoever
    // holds the replaced converter can go on using it.
    if (auto it = index_.find(key); it != index_.end()) {
      lru_.erase(it->second);
      index_.erase(it);
    }
    lru_.emplace_front(key, converter);
    index_[key] = lru_.begin();
    // With capacity 2 and A, B, C added in turn, A leaves. The index entry is erased first because
    // its key is read from the node about to be popped. A list of configs longer than the capacity
    // still gets all its converters, since the result holds its own pointers.
    while (lru_.size() > capacity_) {
      index_.erase(lru_.back().first);
      lru_.pop_back();
    }
    out.push_back(std::move(converter));
  }
  return out;
}

std::vector<AudioTranscript> TranscriptionCascade::transcribe(
    const std::string& source, const Converters& converters,
    const std::function<std::string(const std::string&, const std::string&)>& failure_line, bool verbose) {
  if (converters.empty()) {
    throw InvalidConfigError(
        std::string("No transcription converters are configured. Please provide at least one converter."),
        component_);
  }
  std::vector<std::string> messages;
  std::vector<std::exception_ptr> errors;
  for (const auto& converter : converters) {
    const std::string name = converter->class_name();
    if (verbose) logger_.debug("Trying converter: " + name);
    try {
      std::vector<AudioTranscript> result = converter->convert(source);
      if (verbose) logger_.info("Successfully transcribed audio using " + name);
      return result;
    } catch (...) {
      std::exception_ptr error = std::current_exception();
      // Comes before the failure is recorded, so an interrupt stops the cascade instead of moving
      // it on to the next converter.
      rethrow_if_interrupt(error);
      const std::string text = message_of(error);
      logger_.debug(failure_line(name, text));
      messages.push_back(name + ": " + text);
      errors.push_back(error);
    }
  }
  std::string joined;
  // Failures "a" and "b" of converters X and Y read "X: a; Y: b", in the order tried.
  for (size_t i = 0; i < messages.size(); ++i) joined += (i ? "; " : "") + messages[i];
  // The text joins the messages, while the attached group keeps the exceptions themselves for
  // callers that look at the cause.
  throw AudioTranscriptionError(
      "The audio could not be transcribed, got " + joined +
          ". Please check that the file contains audio in a supported format, or contact support if it keeps "
          "failing.",
      component_,
      std::make_exception_ptr(ExceptionGroup("All Audio to Text Converters failed", std::move(errors))));
}

model::ElementList TranscriptionCascade::to_elements(const std::vector<AudioTranscript>& transcripts,
                                                     const std::string& source,
                                                     std::string_view source_type) {
  const model::ElementMetadata base = create_base_element_metadata(source, std::string(source_type));
  model::ElementList out;
  for (const AudioTranscript& t : transcripts) {
    // Each element gets a metadata object of its own; sharing the base would let the last
    // transcript's times overwrite the others.
    auto metadata = std::make_shared<model::ElementMetadata>(model::ElementMetadata::with_fields_of(base));
    metadata->set("start_time", t.start_time);
    metadata->set("end_time", t.end_time);
    metadata->set("lang_id", t.lang_id);
    out.emplace_back(t.text, std::string(model::UNCATEGORIZED_TEXT), std::move(metadata));
  }
  return out;
}

}  // namespace vorn_tessary::loader::audio
