// Collects the log records emitted while it is alive, from any thread, in
// place of the default stderr logging, which comes back when it goes.
//   vorn_testing::LogCapture log;
//   loader.load(...);
//   EXPECT_EQ(log.count("Failed to read", vorn_core::kWarning), 1u);
// One capture at a time: the logger manager has a single sink.
#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_core/logging.h"

namespace vorn_testing {

// One record: its logger, level, %-format with its arguments, the message
// they make, its extra attributes, and whether an error was attached.
struct LoggedRecord {
  std::string logger;
  int level = 0;
  std::string format;
  vorn_core::Json args;
  std::string message;
  vorn_core::Json extra;
  bool has_exc = false;
};

class LogCapture {
 public:
  LogCapture() {
    vorn_core::LoggerManager::set_sink(
        {[](const std::string&, int) { return true; },
         [this](const vorn_core::LogRecord& r) {
           LoggedRecord record{
               r.logger, r.level,         r.format, r.args, vorn_core::percent_format(r.format, r.args),
               r.extra,  r.exc != nullptr};
           std::lock_guard<std::mutex> lock(mu_);
           records_.push_back(std::move(record));
         }});
  }
  ~LogCapture() { vorn_core::LoggerManager::set_sink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The records so far, in the order they were emitted; only those of
  // `logger` when one is named.
  std::vector<LoggedRecord> records(std::optional<std::string_view> logger = {}) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!logger) return records_;
    std::vector<LoggedRecord> out;
    for (const LoggedRecord& r : records_) {
      if (r.logger == *logger) out.push_back(r);
    }
    return out;
  }

  // Forgets the records so far.
  void clear() {
    std::lock_guard<std::mutex> lock(mu_);
    records_.clear();
  }

  // How many messages so far contain `part`, at `level` when one is named.
  size_t count(std::string_view part, std::optional<int> level = {}) const {
    std::lock_guard<std::mutex> lock(mu_);
    size_t n = 0;
    for (const LoggedRecord& r : records_) {
      n += r.message.find(part) != std::string::npos && (!level || r.level == *level);
    }
    return n;
  }

 private:
  mutable std::mutex mu_;
  std::vector<LoggedRecord> records_;
};

}  // namespace vorn_testing
