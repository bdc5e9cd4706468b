// Crawl settings by priority: a value set at a priority replaces one set at
// the same or a lower priority and is ignored under a higher one. Priorities
// by name: "default" < "project" < "spider" < "cmdline". A new Settings
// holds the engine's defaults at "default" (default_settings()).
//   Settings s;
//   s.set("CONCURRENT_REQUESTS", 8, "spider");
//   int n = s.get_int("CONCURRENT_REQUESTS");  // 8
// Values are never logged by the engine (they may hold keys). Not for
// sharing between threads while one writes.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn_tessary/base/json.h"

namespace vorn_tessary::crawl {

inline constexpr int kPriorityDefault = 0;
inline constexpr int kPriorityProject = 20;
inline constexpr int kPrioritySpider = 30;
inline constexpr int kPriorityCmdline = 40;

// The priority named "default", "project", "spider" or "cmdline"; raises
// ValueError for any other name.
int settings_priority(std::string_view name);

class Settings {
 public:
  Settings();  // the engine's defaults

  void set(const std::string& name, Json value, int priority);
  void set(const std::string& name, Json value, std::string_view priority) {
    set(name, std::move(value), settings_priority(priority));
  }
  // Every member of `values` (a JSON object) at `priority`, in order.
  void update(const Json& values, int priority);

  bool has(const std::string& name) const;
  // The value, or null when the setting is unknown.
  const Json& get(const std::string& name) const;
  // The priority the value was set at; -1 when unknown.
  int priority(const std::string& name) const;

  // Typed reads, Scrapy-style: numbers given as text are parsed, a boolean
  // accepts true/false, 1/0 and "True"/"False". Raise ValueError when the
  // value does not read as the type; answer `fallback` when unset or null.
  long get_int(const std::string& name, long fallback = 0) const;
  double get_float(const std::string& name, double fallback = 0) const;
  bool get_bool(const std::string& name, bool fallback = false) const;
  std::string get_string(const std::string& name, const std::string& fallback = "") const;
  // A list given as a JSON array or as comma-separated text.
  std::vector<std::string> get_list(const std::string& name) const;

 private:
  struct Entry {
    Json value;
    int priority;
  };
  std::unordered_map<std::string, Entry> entries_;
};

// The engine's defaults (name -> value), in the order the engine reads them.
const Json& default_settings();

}  // namespace vorn_tessary::crawl
