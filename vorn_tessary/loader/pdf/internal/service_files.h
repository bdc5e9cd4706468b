// What the service loaders share: a source file's bytes for an upload, the
// text of a caught failure for a log line, the raw-result cache flow, the
// messages of a failed or overlong service call and the reading of a
// service answer's fields.
#pragma once
#include <exception>
#include <functional>
#include <memory>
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

// Makes a structured loader's per-call raw-result cache from the option
// "raw_cache_kwargs".
using RawCacheFactory = std::function<std::shared_ptr<vorn_datastore::BaseHybridCache>(const Json& kwargs)>;

// `text` with every byte but letters, digits and "-._~" written %XX.
std::string percent_encode(std::string_view text);
// "scheme://host:port" of a URL, lower-cased, for comparing origins ("" when
// it has no scheme).
std::string origin_of(std::string_view url);

// Fields of a service answer. `answer_required`: the member `key`, which
// must be there (TypeError when `object` is no mapping, KeyError when the
// key is absent). `answer_list`: the list under `key`, an empty one when
// the key is absent (TypeError for anything but a list). `answer_integer`:
// an integer (TypeError otherwise, naming `key`). `answer_coordinate`: a
// finite number of at most 1e15 (TypeError for anything but a number,
// ValueError for NaN, infinities and larger values).
const Json& answer_required(const Json& object, const char* key);
// The member `key` of `object`, or `fallback` (null by default) when it is
// absent; TypeError when `object` is no mapping.
const Json& answer_member(const Json& object, const char* key, const Json& fallback);
// A temporary fallback would be gone once the call's statement ends, leaving
// the caller a dangling reference: pass a lasting one, or none for null.
const Json& answer_member(const Json& object, const char* key, Json&& fallback) = delete;
const Json& answer_member(const Json& object, const char* key);
const Json& answer_list(const Json& object, const char* key);
long long answer_integer(const Json& value, const char* key);
// A cell's text: a text as it is, any other value as Python's str() shows it.
std::string answer_text(const Json& value);
double answer_coordinate(const Json& value);

// A grid of `rows` x `columns` cells may be allocated: neither count is
// negative and the cells number at most `max_cells` (ValueError otherwise).
void check_answer_grid(long long rows, long long columns, size_t max_cells);
// A cell at (`row`, `column`) covering `row_span` x `column_span` (both
// above 0) lies inside its grid; a negative index is refused as one past
// the end is (IndexError).
void check_answer_cell(long long row, long long column, long long row_span, long long column_span,
                       long long rows, long long columns);

}  // namespace vorn_tessary::loader::pdf
