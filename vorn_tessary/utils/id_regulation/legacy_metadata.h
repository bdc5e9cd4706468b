// Backward-compatible reads of superseded regulation metadata keys: the list
// of amended regulations falls back from its current list key to the
// single-id key that older versions wrote, and every fallback is reported.
//   auto ids = read_amends_regulations(meta, "regulation_amends_regulations",
//                                      "regulation_amends_regulation");
// Nothing here raises for a value: bad shapes and fallback reads are recorded
// soft failures. The read counters are process-wide and guarded by one lock.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::id_regulation {

// The ids under `current_key` when that key is present (whatever its value),
// else under `legacy_key` (reported as deprecated when it holds a value); a
// text is one id, a list of texts is kept, any other shape gives [] and a
// recorded MetadataShapeInvalidError.
std::vector<std::string> read_amends_regulations(const Json& metadata, std::string_view current_key,
                                                 std::string_view legacy_key);

// `value` as a list of ids (the rules above); `operation` names the caller in
// the failure context.
std::vector<std::string> coerce_to_id_list(const Json& value, std::string_view operation);

// Receives the deprecation warning of every fallback read. The Python
// boundary routes it to `warnings` as a DeprecationWarning; without a handler
// the warning is logged on this module's logger.
using DeprecationWarningHandler = std::function<void(const std::string& message)>;
void set_deprecation_warning_handler(DeprecationWarningHandler handler);

// How many fallback reads of `legacy_key` this process has made.
long long legacy_key_occurrences(std::string_view legacy_key);
// Every legacy key read so far with its count, and the keys a summary
// failure has been recorded for: copies, taken under the lock.
std::map<std::string, long long> legacy_key_counts();
std::vector<std::string> reported_legacy_keys();

// A fallback read records a summary failure the first time for its key, at
// the milestone counts and at every multiple of the interval.
inline constexpr long long LEGACY_KEY_SUMMARY_INTERVAL = 100;
inline constexpr std::array<long long, 3> LEGACY_KEY_SUMMARY_MILESTONES = {10, LEGACY_KEY_SUMMARY_INTERVAL,
                                                                           1000};

}  // namespace vorn_tessary::id_regulation
