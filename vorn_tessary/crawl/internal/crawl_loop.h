// CrawlLoop: the event loop of one Crawler (engine.h), shared by the files
// of the engine. engine.cc runs the turns and what comes back (redirects,
// retries, callbacks); scheduler.cc lets requests in (filters, robots.txt)
// and starts them from the host slots (host_slots.h). Loop thread only.
#pragma once
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/crawl/download_handler.h"
#include "vorn_tessary/crawl/internal/host_slots.h"
#include "vorn_tessary/crawl/request.h"
#include "vorn_tessary/crawl/response.h"
#include "vorn_tessary/web/robots.h"

namespace vorn_tessary::crawl {

class Crawler;

namespace internal {

class CrawlLoop {
 public:
  // Keeps only a reference, so the Crawler must outlive the loop.
  explicit CrawlLoop(Crawler& crawler) : c_(crawler) {}

  HttpMulti multi;

  void run();
  void log(const std::string& logger, int level, const std::string& format, const Json& args);
  // Turns the delay into an absolute time on the loop's clock. The sequence number lets tasks due
  // at the same instant run in the order they were added, and a delay of zero is due at once.
  void call_later(double seconds, std::function<void()> task) {
    timers_.push(Timer{monotonic_now() + seconds, timer_seq_++, std::move(task)});
  }
  void close_handlers();
  DownloadHandler* handler_named(const std::string& name);

 private:
  static constexpr char kEngineLogger[] = "vorn_tessary.crawl";
  // Counts only a JSON true. A missing key, the number 1 or the string "true" all give false,
  // since the type is checked before the value is read.
  static bool meta_flag(const Json& meta, const char* key) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_boolean() && it->get<bool>();
  }
  // A missing key or a value that is no number gives the fallback, so the string "3" is not
  // converted.
  static long meta_int(const Json& meta, const char* key, long fallback) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_number() ? it->get<long>() : fallback;
  }
  // Sends the URL through redact_url(), so text meant for people does not carry the raw URL.
  static std::string describe(const Request& r) { return "<" + r.method + " " + redact_url(r.url) + ">"; }

  using Slot = HostSlots::Slot;

  struct Timer {
    double when;
    uint64_t seq;
    std::function<void()> task;
    // Used with std::greater, which turns the priority queue into one with the earliest timer on
    // top. At equal times the lower number wins: (5.0, 3) comes before (5.0, 4).
    bool operator>(const Timer& o) const { return when != o.when ? when > o.when : seq > o.seq; }
  };
  // The outcome of one download, held with the key of its slot until the loop handles it.
  struct Finished {
    std::string slot;
    double started;
    std::optional<Response> response;
    std::optional<Failure> failure;
  };

  // Keeps "not yet known" apart from "no rules": until `answered` is true, requests collect in
  // `waiting`; after it, an empty `rules` lets everything through.
  struct RobotsState {
    bool answered = false;
    std::optional<web::RobotsTxt> rules;  // none: everything allowed
    std::vector<Request> waiting;         // for the answer
  };

  void read_settings();
  void enqueue(Request request, bool from_start);
  void queue_request(Request request);
  bool robots_admit(Request& request);
  void fetch_robots(const std::string& site);
  void robots_answered(const std::string& site, const Response* answer);
  void start_downloads();
  // Starts `request` at `now`, the time its slot was found ready.
  void start_download(const std::string& slot_key, Slot& slot, Request request, double now);
  DownloadHandler* handler_for(const Request& request);
  void on_finished(Finished& f);
  void on_failure(Failure& failure);
  void on_response(Response& response);
  void redirect(const Request& from, const std::string& to, const char* why);
  bool retry(const Request& request, const std::string& reason);
  void run_callback(const Response& response);
  void run_errback(Failure& failure);
  void schedule_follow(Requests& follow, long depth);
  double wait_seconds(double now);
  bool idle() const;

  Crawler& c_;
  HostSlots slots_;
  size_t active_ = 0;
  std::unordered_set<std::string> seen_;
  std::unordered_set<std::string> given_hosts_;
  std::unordered_map<std::string, RobotsState> robots_;  // by scheme://netloc
  std::priority_queue<Timer, std::vector<Timer>, std::greater<Timer>> timers_;
  uint64_t timer_seq_ = 0;
  std::vector<Finished> finished_;
  std::map<std::string, std::unique_ptr<DownloadHandler>> handlers_;
  // Seeded anew for each loop, so random choices differ from run to run.
  std::mt19937 random_{std::random_device{}()};

  // Settings read once when the crawl starts.
  size_t concurrent_ = 16, per_domain_ = 8;
  double download_delay_ = 0;
  bool randomize_delay_ = true;
  double timeout_ = 180, dns_timeout_ = 60;
  size_t max_size_ = 0, warn_size_ = 0;
  bool retry_enabled_ = true;
  // Host queues serve higher priorities first. From priority 0, a retry at -1 waits behind its
  // neighbours, while the redirect adjustment of 2 puts a target ahead of them.
  long retry_times_ = 2, retry_priority_adjust_ = -1;
  Json retry_codes_;
  bool redirect_enabled_ = true;
  // Counts hops after the first request, so 20 allows 21 requests in one chain.
  long redirect_max_ = 20, redirect_priority_adjust_ = 2;
  bool metarefresh_enabled_ = true;
  double metarefresh_maxdelay_ = 100;
  Json allowed_codes_;
  bool allow_all_ = false;
  // These initial values hold only until read_settings() has run; with default settings a crawl
  // goes down to depth 32, not 0.
  long depth_limit_ = 0, depth_priority_ = 0;
  size_t pagecount_ = 0, max_links_ = 0, max_pending_ = 0;
  double close_timeout_ = 0;
  bool robots_obey_ = false;
  bool autothrottle_ = false;
  double at_start_ = 5, at_max_ = 60, at_target_ = 1;
  Json default_headers_;
  std::string user_agent_;
  Json handler_names_;
  int log_level_ = vorn_core::kDebug;
  bool log_enabled_ = true;
  std::unique_ptr<std::ofstream> log_file_;
  std::mutex log_mu_;
  std::string logger_name_;
};

}  // namespace internal
}  // namespace vorn_tessary::crawl
