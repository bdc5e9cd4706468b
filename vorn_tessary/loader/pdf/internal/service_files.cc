/*
 * Supports loaders that get their result from a remote service. through_raw_cache wraps the
 * service call, so that a stored answer replaces the call and a broken cache does not stop the
 * load. The answer_* functions then read single fields of the JSON answer and throw Python-style
 * errors when a field has the wrong shape. The two check_answer_* functions test table sizes and
 * cell positions, and belong before a grid is allocated or written to.
 */
#include "vorn_tessary/loader/pdf/internal/service_files.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::pdf {

std::string failure_text(std::exception_ptr error) { return describe_error(error).message; }

Json through_raw_cache(vorn_datastore::BaseHybridCache* cache, const std::string& cache_key,
                       const std::string& source, const vorn_core::Logger& logger,
                       const std::function<Json()>& fetch) {
  logger.info("Cache: " + (cache ? cache->class_name() : std::string("NoneType")) +
              "; cache_key: " + (cache ? cache_key : std::string("None")));
  if (cache) {
    Json cached;
    const bool read = log_and_go_on(
        [&] { cached = cache->retrieve(cache_key); },
        [&](std::exception_ptr e) {
          logger.warning("Failed to retrieve cache for source: " + source + " due to " + failure_text(e));
        });
    // A null counts as a miss, whether the key is absent or null was stored, so a fetch that
    // returned null is run again on the next load.
    if (read && !cached.is_null()) {
      logger.info("Cache hit for source: " + source);
      return cached;
    }
  }
  // Runs outside log_and_go_on, so a failing fetch reaches the caller and nothing is stored.
  Json result = fetch();
  if (cache) {
    log_and_go_on(
        [&] {
          cache->store(cache_key, result, std::nullopt);
          logger.info("Cached raw result for source: " + source);
        },
        [&](std::exception_ptr e) {
          logger.warning("Failed to store cache for source: " + source + " due to " + failure_text(e));
        });
  }
  return result;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char would break both isalnum and the index into
  // kHex. A space becomes %20, and a two-byte UTF-8 letter becomes two escapes, such as %C3%A9.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string origin_of(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  // The search starts behind "://" so that its own slashes do not end the origin. With no path,
  // query or fragment, find_first_of gives npos and min cuts it to the whole length. A port stays
  // as written and none is filled in.
  const size_t end = std::min(url.find_first_of("/?#", scheme_end + 3), url.size());
  std::string out(url.substr(0, end));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const Json& answer_required(const Json& object, const char* key) {
  if (!object.is_object()) {
    throw TypeError(std::string("expected a mapping holding '") + key + "', got " + py_type_name(object));
  }
  auto it = object.find(key);
  if (it == object.end()) throw KeyError(key);
  // The reference points into `object`, which must outlive its use.
  return *it;
}

const Json& answer_member(const Json& object, const char* key, const Json& fallback) {
  if (!object.is_object()) throw TypeError(std::string("expected a mapping, got ") + py_type_name(object));
  auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}

const Json& answer_member(const Json& object, const char* key) {
  // Static because the reference returned may be to this null, which has to outlast the call.
  static const Json none;
  return answer_member(object, key, none);
}

const Json& answer_list(const Json& object, const char* key) {
  static const Json empty = Json::array();
  if (!object.is_object()) throw TypeError(std::string("expected a mapping, got ") + py_type_name(object));
  auto it = object.find(key);
  if (it == object.end()) return empty;
  if (!it->is_array()) throw TypeError(std::string("'") + key + "' must be a list, got " + py_type_name(*it));
  return *it;
}

long long answer_integer(const Json& value, const char* key) {
  // The test is on the JSON type, not the value: 2.0 and true are refused just as "2" is.
  if (!value.is_number_integer()) {
    throw TypeError(std::string("'") + key + "' must be an integer, got " + py_type_name(value));
  }
  return value.get<long long>();
}

std::string answer_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : py_str(value);
}

double answer_coordinate(const Json& value) {
  if (!value.is_number() || value.is_boolean()) {
    throw TypeError(std::string("a point must hold numbers, got ") + py_type_name(value));
  }
  const double d = value.get<double>();
  // NaN compares false with everything, so the limit alone would let it through; isfinite is what
  // stops it.
  if (!std::isfinite(d) || std::fabs(d) > 1e15) {
    throw ValueError("a point's coordinate is not a usable number: " + dumps(value));
  }
  return d;
}

void check_answer_grid(long long rows, long long columns, size_t max_cells) {
  if (rows < 0 || columns < 0) throw ValueError("a table's row and column counts must not be negative");
  // Dividing avoids the overflow that rows * columns could cause. With max_cells 100 and 7 rows
  // the limit is 100 / 7 = 14 columns: 14 pass (98 cells) and 15 are refused (105). Zero rows skip
  // the division.
  if (rows > 0 && columns > static_cast<long long>(max_cells) / rows) {
    throw ValueError("a table of " + std::to_string(rows) + " x " + std::to_string(columns) +
                     " cells is larger than " + std::to_string(max_cells) + " cells");
  }
}

void check_answer_cell(long long row, long long column, long long row_span, long long column_span,
                       long long rows, long long columns) {
  // The span is subtracted from the count, since row + row_span could overflow for a huge row. In
  // a table of 3 rows a span of 2 may start at row 1 at the latest; a span of 4 gives the limit
  // -1, so even row 0 is refused.
  if (row < 0 || column < 0 || row > rows - row_span || column > columns - column_span) {
    throw IndexError("a cell at row " + std::to_string(row) + ", column " + std::to_string(column) +
                     " lies outside its " + std::to_string(rows) + " x " + std::to_string(columns) +
                     " table");
  }
}

}  // namespace vorn_tessary::loader::pdf
