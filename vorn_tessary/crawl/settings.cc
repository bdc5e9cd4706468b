/*
 * Stores crawl settings with the priority each was set at, and reads them back as typed values. A
 * new Settings starts with default_settings() at the lowest named priority, so a later set() at
 * any named priority can replace a default. The typed readers go through get(), which answers a
 * JSON null for unknown names; that makes an unset setting and one set to null both yield the
 * fallback. A value that does not fit the numeric or boolean type asked for raises ValueError
 * instead of falling back.
 */
#include "vorn_tessary/crawl/settings.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::crawl {

int settings_priority(std::string_view name) {
  if (name == "default") return kPriorityDefault;
  if (name == "project") return kPriorityProject;
  if (name == "spider") return kPrioritySpider;
  if (name == "cmdline") return kPriorityCmdline;
  throw ValueError("unknown settings priority '" + std::string(name) + "'");
}

const Json& default_settings() {
  // Built once, on the first call, and shared by later calls through the reference returned.
  static const Json defaults = [] {
    Json d = Json::object();
    d["CONCURRENT_REQUESTS"] = 16;
    d["CONCURRENT_REQUESTS_PER_DOMAIN"] = 8;
    d["DOWNLOAD_DELAY"] = 0;
    d["RANDOMIZE_DOWNLOAD_DELAY"] = true;
    d["DOWNLOAD_TIMEOUT"] = 180;
    d["DNS_TIMEOUT"] = 60;
    // A body past this ends the download; unlimited bodies would let one
    // endless answer exhaust the machine.
    d["DOWNLOAD_MAXSIZE"] = 64 * 1024 * 1024;
    // Half of DOWNLOAD_MAXSIZE, so this size is reached before the one that ends the download.
    d["DOWNLOAD_WARNSIZE"] = 32 * 1024 * 1024;
    d["DOWNLOAD_HANDLERS"] = Json::object();
    d["DEFAULT_REQUEST_HEADERS"] =
        Json{{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
             {"Accept-Language", "en"}};
    d["USER_AGENT"] = "Mozilla/5.0 (compatible; vorn_tessary crawler)";
    d["RETRY_ENABLED"] = true;
    d["RETRY_TIMES"] = 2;
    d["RETRY_HTTP_CODES"] = Json::array({500, 502, 503, 504, 522, 524, 408, 429});
    d["RETRY_PRIORITY_ADJUST"] = -1;
    d["REDIRECT_ENABLED"] = true;
    d["REDIRECT_MAX_TIMES"] = 20;
    d["REDIRECT_PRIORITY_ADJUST"] = 2;
    d["METAREFRESH_ENABLED"] = true;
    d["METAREFRESH_MAXDELAY"] = 100;
    d["HTTPERROR_ALLOWED_CODES"] = Json::array();
    d["HTTPERROR_ALLOW_ALL"] = false;
    // An endless site ends: links deeper than this are dropped, and the
    // crawl closes after this many answers (a crawl trap of fresh query
    // strings is ten thousand pages, not a full disk). 0 lifts either bound.
    d["DEPTH_LIMIT"] = 32;
    d["DEPTH_PRIORITY"] = 0;
    d["CLOSESPIDER_PAGECOUNT"] = 10000;
    d["CLOSESPIDER_TIMEOUT"] = 0;
    // Requests one callback may add; the rest are dropped with a log line.
    // A sitemap file may list 50,000 URLs, so a full one loses none.
    d["CRAWL_MAX_LINKS_PER_PAGE"] = 50000;
    // Requests waiting beyond this are dropped with a log line.
    d["SCHEDULER_MAX_PENDING"] = 1000000;
    d["AUTOTHROTTLE_ENABLED"] = false;
    d["AUTOTHROTTLE_START_DELAY"] = 5.0;
    d["AUTOTHROTTLE_MAX_DELAY"] = 60.0;
    d["AUTOTHROTTLE_TARGET_CONCURRENCY"] = 1.0;
    d["ROBOTSTXT_OBEY"] = false;
    d["LOG_ENABLED"] = true;
    d["LOG_LEVEL"] = "DEBUG";
    // Null makes the typed readers answer their fallback, although has() is true for this name.
    d["LOG_FILE"] = nullptr;
    return d;
  }();
  return defaults;
}

Settings::Settings() { update(default_settings(), kPriorityDefault); }

void Settings::set(const std::string& name, Json value, int priority) {
  auto it = entries_.find(name);
  if (it == entries_.end()) {
    entries_.emplace(name, Entry{std::move(value), priority});
  } else if (priority >= it->second.priority) {
    it->second = Entry{std::move(value), priority};
  }
}

void Settings::update(const Json& values, int priority) {
  // Checked before the loop, so a value that is not an object changes nothing.
  if (!values.is_object()) throw TypeError("settings must be a mapping of names to values");
  for (const auto& [name, value] : values.items()) set(name, value, priority);
}

bool Settings::has(const std::string& name) const { return entries_.count(name) > 0; }

const Json& Settings::get(const std::string& name) const {
  // Static, so the reference returned for an unknown name stays valid after the call.
  static const Json null_value;
  auto it = entries_.find(name);
  return it == entries_.end() ? null_value : it->second.value;
}

int Settings::priority(const std::string& name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? -1 : it->second.priority;
}

namespace {
[[noreturn]] void not_of_type(const std::string& name, const char* type) {
  throw ValueError("setting " + name + " is not " + type);
}

// A number from a setting: JSON numbers and booleans as they are, text
// parsed whole (as int() or float() would take it).
std::optional<double> number_of(const Json& v, bool integral) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return integral ? std::trunc(v.get<double>()) : v.get<double>();
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  char* end = nullptr;
  const double d =
      integral ? static_cast<double>(std::strtol(s.c_str(), &end, 10)) : std::strtod(s.c_str(), &end);
  // Both parsers leave `end` at the first character they did not use, so "12x" fails here. Empty
  // text needs its own check, since `end` would then already be at the terminator.
  if (s.empty() || !end || *end != '\0') return std::nullopt;
  return d;
}
}  // namespace

long Settings::get_int(const std::string& name, long fallback) const {
  const Json& v = get(name);
  if (v.is_null()) return fallback;
  if (std::optional<double> n = number_of(v, true)) return static_cast<long>(*n);
  // not_of_type() does not return, so this path needs no value.
  not_of_type(name, "an integer");
}

double Settings::get_float(const std::string& name, double fallback) const {
  const Json& v = get(name);
  if (v.is_null()) return fallback;
  if (std::optional<double> n = number_of(v, false)) return *n;
  not_of_type(name, "a number");
}

// Stricter than the number readers: besides JSON booleans it takes only the integers 0 and 1 and
// the six spellings below. The number 2, the number 1.0 and the text "yes" all raise ValueError.
bool Settings::get_bool(const std::string& name, bool fallback) const {
  const Json& v = get(name);
  if (v.is_null()) return fallback;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) {
    long n = v.get<long>();
    if (n == 0 || n == 1) return n == 1;
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == "True" || s == "true" || s == "1") return true;
    if (s == "False" || s == "false" || s == "0") return false;
  }
  not_of_type(name, "a boolean");
}

std::string Settings::get_string(const std::string& name, const std::string& fallback) const {
  const Json& v = get(name);
  if (v.is_null()) return fallback;
  if (v.is_string()) return v.get<std::string>();
  // Other types are given as their JSON text, so the number 16 reads as "16" and true as "true".
  return v.dump();
}

// Does not raise for a value of another type: a single number such as 500 becomes the one-element
// list "500", and null or unset gives an empty list.
std::vector<std::string> Settings::get_list(const std::string& name) const {
  const Json& v = get(name);
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const Json& e : v) out.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    size_t start = 0;
    // `start` may equal the size after a trailing comma, so "a," gives "a" and an empty entry.
    // Empty text gives no entries, and spaces around commas are kept: "a, b" gives "a" and " b".
    while (start <= s.size() && !s.empty()) {
      size_t comma = s.find(',', start);
      out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  } else if (!v.is_null()) {
    out.push_back(v.dump());
  }
  return out;
}

}  // namespace vorn_tessary::crawl
