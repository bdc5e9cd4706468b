// vorn_core logging: named loggers with Python's levels and %-style messages.
// Records go to one process-wide sink; a Python host installs a sink that
// hands them to its `logging` module, otherwise warnings and above are
// written to stderr.
//   static const Logger log = LoggerManager().get_logger("vorn_tessary.x");
//   log.warning("Could not read %s: %s", {path, reason});
// Loggers are cheap values and may be shared between threads.
#pragma once
#include <exception>
#include <functional>
#include <string>

#include "vorn_core/json_fwd.h"

namespace vorn_core {

enum LogLevel : int {
  kDebug = 10,
  kInfo = 20,
  kWarning = 30,
  kError = 40,
  kCritical = 50,
};

struct LogRecord {
  const std::string& logger;
  int level;
  const std::string& format;  // %-style format
  const Json& args;           // its positional arguments (a JSON array)
  std::exception_ptr exc;     // the error whose traceback is attached, or null
  const Json& extra;          // extra record attributes (a JSON object)
};

// `enabled` answers is_enabled_for; `emit` receives every record and drops
// those its logger does not take.
struct LogSink {
  std::function<bool(const std::string& logger, int level)> enabled;
  std::function<void(const LogRecord&)> emit;
};

class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  bool is_enabled_for(int level) const;
  // `args` null: no arguments; `extra` null or absent: no extra attributes.
  void log(int level, const std::string& format, const Json& args, std::exception_ptr exc = nullptr) const;
  void log(int level, const std::string& format, const Json& args, std::exception_ptr exc,
           const Json& extra) const;

  void debug(const std::string& message) const;
  void debug(const std::string& message, const Json& args) const { log(kDebug, message, args); }
  void info(const std::string& message) const;
  void info(const std::string& message, const Json& args) const { log(kInfo, message, args); }
  void warning(const std::string& message) const;
  void warning(const std::string& message, const Json& args, std::exception_ptr exc = nullptr) const {
    log(kWarning, message, args, exc);
  }
  void error(const std::string& message) const;
  void error(const std::string& message, const Json& args, std::exception_ptr exc = nullptr) const {
    log(kError, message, args, exc);
  }
  // error() with the traceback of `exc` attached.
  void exception(const std::string& message, const Json& args, std::exception_ptr exc) const {
    log(kError, message, args, exc);
  }

 private:
  std::string name_;
};

class LoggerManager {
 public:
  LoggerManager() = default;
  Logger get_logger(const std::string& name) const { return Logger(name); }

  // Replaces the process-wide sink; an empty sink restores stderr output.
  static void set_sink(LogSink sink);
};

// The name Python's logging gives `level` ("WARNING" for 30), a level
// between two names taking the lower one's ("DEBUG" below 20).
const char* level_name(int level);

// Python's %-formatting of `format` with `args` (%s, %r, %d, %i, %f, %.Nf, %%);
// used by the stderr sink.
std::string percent_format(const std::string& format, const Json& args);

}  // namespace vorn_core
