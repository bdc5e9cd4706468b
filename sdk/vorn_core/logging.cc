/*
 * Sends each log call to the process-wide sink or, when there is none, writes warnings and above
 * to stderr. A call takes its own shared_ptr to the sink under a shared lock and lets go of the
 * lock before using it, so set_sink may replace the sink while another thread is still inside the
 * old one. On a thread that must not wait for the host, the record's data is copied and delivered
 * later.
 */
#include "vorn_core/logging.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "vorn_tessary/base/fork_guard.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/json.h"

namespace vorn_core {
namespace {

// Held across a fork (fork_guard.h): a child may set its sink even when a
// thread of the parent was reading it at the fork.
std::shared_mutex& sink_mutex() {
  static std::shared_mutex m;
  // The initializer registers the mutex once, on first use; the comma expression only gives the
  // static a value to hold.
  static const bool guarded = (vorn_tessary::hold_across_fork(m), true);
  (void)guarded;
  return m;
}

std::shared_ptr<const LogSink>& sink_slot() {
  static std::shared_ptr<const LogSink> sink;
  return sink;
}

std::shared_ptr<const LogSink> current_sink() {
  std::shared_lock lock(sink_mutex());
  return sink_slot();
}

// Follows Python's str() for None and booleans and leaves a string unquoted. Other values become
// their JSON text, so a null inside a list prints as null, not None.
std::string str_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "None";
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

}  // namespace

const char* level_name(int level) {
  if (level >= kCritical) return "CRITICAL";
  if (level >= kError) return "ERROR";
  if (level >= kWarning) return "WARNING";
  if (level >= kInfo) return "INFO";
  return "DEBUG";
}

// Walks the format once, with `next` as the index of the first unused argument. Without arguments
// the format comes back unchanged, so "%%" stays doubled. A conversion with no argument left adds
// nothing, and surplus arguments are ignored.
std::string percent_format(const std::string& format, const Json& args) {
  if (!args.is_array() || args.empty()) return format;
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    char conv = format[++i];
    // A precision ("%.3f") applies to a number.
    int precision = -1;
    // For "%.3f" conv is first '.', the loop reads precision 3 and conv then becomes 'f', so 1.5
    // prints as 1.500.
    if (conv == '.' && i + 2 < format.size() && std::isdigit(static_cast<unsigned char>(format[i + 1]))) {
      precision = 0;
      while (i + 1 < format.size() && std::isdigit(static_cast<unsigned char>(format[i + 1])))
        precision = precision * 10 + (format[++i] - '0');
      conv = i + 1 < format.size() ? format[++i] : 's';
    }
    if (conv == '%') {
      out += '%';
    } else if (precision >= 0 && conv == 'f' && next < args.size() && args[next].is_number()) {
      char buf[64];
      // snprintf cuts the number to the 63 characters that fit buf.
      std::snprintf(buf, sizeof buf, "%.*f", std::min(precision, 30), args[next++].get<double>());
      out += buf;
    } else if (next < args.size()) {
      const Json& a = args[next++];
      const bool quoted = conv == 'r' && a.is_string();
      if (quoted) out += '\'';
      out += str_of(a);
      if (quoted) out += '\'';
    }
  }
  return out;
}

bool Logger::is_enabled_for(int level) const {
  auto sink = current_sink();
  // The host's answer may wait for the host: a thread that must not wait
  // takes every level, and the sink drops what its logger does not take.
  if (sink && sink->enabled && vorn_tessary::host_waits_barred()) return true;
  if (sink && sink->enabled) return sink->enabled(name_, level);
  // The same threshold that log() applies when it writes to stderr.
  return level >= kWarning;
}

namespace {
const Json& no_value() {
  static const Json null;
  return null;
}
}  // namespace

void Logger::debug(const std::string& message) const { log(kDebug, message, no_value()); }
void Logger::info(const std::string& message) const { log(kInfo, message, no_value()); }
void Logger::warning(const std::string& message) const { log(kWarning, message, no_value()); }
void Logger::error(const std::string& message) const { log(kError, message, no_value()); }

void Logger::log(int level, const std::string& format, const Json& args, std::exception_ptr exc) const {
  log(level, format, args, std::move(exc), no_value());
}

void Logger::log(int level, const std::string& format, const Json& args, std::exception_ptr exc,
                 const Json& extra) const {
  auto sink = current_sink();
  static const Json kNoArgs = Json::array();
  static const Json kNoExtra = Json::object();
  // LogRecord holds references, so these must name objects that outlive the emit call: the
  // caller's values or the static empty ones.
  const Json& a = args.is_null() ? kNoArgs : args;
  const Json& e = extra.is_null() ? kNoExtra : extra;
  if (sink && sink->emit) {
    if (vorn_tessary::host_waits_barred()) {
      // Handed to the host once the thread may wait for it again.
      vorn_tessary::when_host_waits_allowed(
          [sink, name = name_, level, format, a = Json(a), exc, e = Json(e)] {
            // The caller's objects may be gone when this runs, so the record refers to the copies
            // that the lambda owns. The captured sink also stays the receiver if set_sink is
            // called in between.
            sink->emit(LogRecord{name, level, format, a, exc, e});
          });
      return;
    }
    sink->emit(LogRecord{name_, level, format, a, exc, e});
    return;
  }
  if (level < kWarning) return;
  std::string line = std::string(level_name(level)) + ":" + name_ + ":" + percent_format(format, a);
  if (exc) {
    // An exception_ptr gives up its text only by being rethrown. An error not derived from
    // std::exception adds nothing to the line.
    try {
      std::rethrow_exception(exc);
    } catch (const std::exception& err) {
      line += std::string("\n  caused by: ") + err.what();
    } catch (...) {
    }
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void LoggerManager::set_sink(LogSink sink) {
  std::unique_lock lock(sink_mutex());
  // A sink without `emit` counts as empty even when `enabled` is set.
  if (!sink.emit) {
    sink_slot().reset();
  } else {
    sink_slot() = std::make_shared<const LogSink>(std::move(sink));
  }
}

}  // namespace vorn_core
