/*
 * Reads the amended regulation ids from metadata and keeps count of the reads that had to use the
 * old key. Data flows from read_amends_regulations through coerce_to_id_list, and a fallback
 * passes through report_legacy_key on the way. The counts, the keys already summarised and the
 * warning handler sit in one registry under one mutex, which is released before handlers or
 * failure recording run.
 */
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::id_regulation {
namespace {

const vorn_core::Logger& legacy_metadata_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.utils.id_regulation.legacy_metadata");
  return logger;
}

// Transparent comparators let a string_view be looked up without building a string. The handler is
// a shared_ptr so that a reader can keep it alive after the lock is gone.
struct LegacyKeyRegistry {
  std::mutex mutex;
  std::map<std::string, long long, std::less<>> occurrences;
  std::set<std::string, std::less<>> reported;
  std::shared_ptr<const DeprecationWarningHandler> handler;
};

LegacyKeyRegistry& registry() {
  static LegacyKeyRegistry r;
  // The comma expression makes a static initialiser out of a void-style call, so hold_across_fork
  // gets the mutex once, on the first use of the registry.
  static const bool guarded = (hold_across_fork(r.mutex), true);  // fork_guard.h
  (void)guarded;
  return r;
}

// Must run under the lock, after the count is raised and before the key joins `reported`. For a
// new key, count 1 passes as unreported, 2 to 9 fail, 10 passes as a milestone, and 200 passes as
// a multiple of 100.
bool should_emit_summary(const LegacyKeyRegistry& r, std::string_view legacy_key, long long occurrences) {
  if (r.reported.find(legacy_key) == r.reported.end()) return true;
  const auto& milestones = LEGACY_KEY_SUMMARY_MILESTONES;
  if (std::find(milestones.begin(), milestones.end(), occurrences) != milestones.end()) return true;
  return occurrences >= LEGACY_KEY_SUMMARY_INTERVAL && occurrences % LEGACY_KEY_SUMMARY_INTERVAL == 0;
}

void report_legacy_key(std::string_view legacy_key, std::string_view current_key) {
  const std::string message =
      "Metadata key '" + std::string(legacy_key) +
      "' is deprecated and will stop being read in a future release; it was superseded by '" +
      std::string(current_key) +
      "'. This metadata was produced by an older version of IDRegulationParser -- re-parse the "
      "source document, or migrate the stored metadata, to keep its value from being dropped "
      "once the fallback is removed.";
  LegacyKeyRegistry& r = registry();
  std::shared_ptr<const DeprecationWarningHandler> handler;
  {
    // The handler is copied out and called unlocked, so it may itself query the counters without
    // deadlock, and a concurrent replacement cannot destroy it mid-call. If it throws, this read
    // is not counted.
    std::lock_guard lock(r.mutex);
    handler = r.handler;
  }
  if (handler) {
    (*handler)(message);
  } else {
    legacy_metadata_logger().warning("%s", Json::array({message}));
  }

  long long occurrences = 0;
  bool emit = false;
  {
    // Raising the count and deciding on a summary share one lock, so two threads cannot both see
    // count 10 and both report it.
    std::lock_guard lock(r.mutex);
    auto it = r.occurrences.find(legacy_key);
    if (it == r.occurrences.end()) it = r.occurrences.emplace(std::string(legacy_key), 0).first;
    occurrences = ++it->second;
    emit = should_emit_summary(r, legacy_key, occurrences);
    if (emit) r.reported.emplace(legacy_key);
  }
  if (!emit) return;
  LegacyMetadataKeyError error(message, {.context = {{"stage", "utils"},
                                                     {"operation", "read_amends_regulations"},
                                                     {"legacyKey", legacy_key},
                                                     {"occurrences", occurrences}}});
  record_id_regulation_failure(error, {.logger = &legacy_metadata_logger()});
}

}  // namespace

// Falsy values such as null, 0 or an empty text mean "no ids" and record nothing. One item that is
// not text discards the whole list: ["A", 5] gives [] and a failure, not ["A"].
std::vector<std::string> coerce_to_id_list(const Json& value, std::string_view operation) {
  if (!py_truthy(value)) return {};
  if (value.is_string()) return {value.get<std::string>()};
  if (value.is_array()) {
    std::vector<std::string> out;
    bool all_text = true;
    for (const Json& item : value) {
      if (!item.is_string()) {
        all_text = false;
        break;
      }
      out.push_back(item.get<std::string>());
    }
    if (all_text) return out;
  }
  MetadataShapeInvalidError error(std::nullopt, {.context = {{"stage", "utils"}, {"operation", operation}}});
  record_id_regulation_failure(error, {.logger = &legacy_metadata_logger()});
  return {};
}

std::vector<std::string> read_amends_regulations(const Json& metadata, std::string_view current_key,
                                                 std::string_view legacy_key) {
  static const Json kNone = nullptr;
  if (metadata.is_object()) {
    // Presence decides, not content: a current key holding null or [] still hides the legacy one.
    auto current = metadata.find(current_key);
    if (current != metadata.end()) return coerce_to_id_list(*current, "read_amends_regulations");
  }
  const Json* legacy = &kNone;
  if (metadata.is_object()) {
    auto it = metadata.find(legacy_key);
    if (it != metadata.end()) legacy = &*it;
  }
  if (!py_truthy(*legacy)) return {};
  // Reporting comes before coercion, so a legacy value of a bad shape is counted as well. An empty
  // legacy value has already returned above and is not.
  report_legacy_key(legacy_key, current_key);
  return coerce_to_id_list(*legacy, "read_amends_regulations");
}

void set_deprecation_warning_handler(DeprecationWarningHandler handler) {
  LegacyKeyRegistry& r = registry();
  // An empty function is stored as a null pointer, which sends later warnings back to the logger.
  auto next = handler ? std::make_shared<const DeprecationWarningHandler>(std::move(handler)) : nullptr;
  std::lock_guard lock(r.mutex);
  r.handler = std::move(next);
}

std::map<std::string, long long> legacy_key_counts() {
  LegacyKeyRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  // Built from a range because the registry's map has a different comparator type from the
  // returned one.
  return {r.occurrences.begin(), r.occurrences.end()};
}

std::vector<std::string> reported_legacy_keys() {
  LegacyKeyRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  return {r.reported.begin(), r.reported.end()};
}

long long legacy_key_occurrences(std::string_view legacy_key) {
  LegacyKeyRegistry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.occurrences.find(legacy_key);
  return it == r.occurrences.end() ? 0 : it->second;
}

}  // namespace vorn_tessary::id_regulation
