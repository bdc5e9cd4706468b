// What the service loaders share: a source file's bytes for an upload, the
// text of a caught failure for a log line, the raw-result cache flow and
// the messages of a failed or overlong service call.
#pragma once
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "vorn_core/logging.h"
#include "vorn_datastore/cache.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::loader::pdf {

// The message a caught failure shows a host.
std::string failure_text(std::exception_ptr error);

inline constexpr std::string_view SERVICE_REQUEST_FAILED_MESSAGE =
    "The document processing service could not be reached or returned an error. Please try "
    "again, or contact support if it keeps failing.";
inline constexpr std::string_view SERVICE_TIMED_OUT_MESSAGE =
    "The document took too long to process. Please try again later, or contact support if it "
    "keeps failing.";

// The raw result for `source`: with a cache, the value stored under
// `cache_key` (anything but null is a hit), else what `fetch` returns,
// stored before it is returned. A failing cache read or write is logged as
// a warning and the load goes on; interrupts propagate. Logs the cache in
// use on every call.
Json through_raw_cache(vorn_datastore::BaseHybridCache* cache, const std::string& cache_key,
                       const std::string& source, const vorn_core::Logger& logger,
                       const std::function<Json()>& fetch);

}  // namespace vorn_tessary::loader::pdf
