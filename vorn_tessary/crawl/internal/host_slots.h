// HostSlots: the crawl's waiting requests by host. Each host is a slot with
// its own queue (highest priority first, then in arrival order), its
// downloads in progress and the delay it keeps between starts. The slots
// that may start a download now are kept in the order a scan of all slots
// would give (fewest downloads in progress first, then by host name), and
// a slot waiting out its download delay is woken when the delay is over.
//   slots.push(std::move(request), delay);
//   slots.wake(now);
//   while (slots.any_ready()) { const std::string& host = slots.first_ready(); ... }
// Loop thread only.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorn_tessary/crawl/request.h"

namespace vorn_tessary::crawl::internal {

// The loop's clock, in seconds.
inline double monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class HostSlots {
 public:
  struct Slot {
    std::map<std::pair<long, uint64_t>, Request> queue;  // (-priority, order) -> request
    size_t active = 0;
    double next_start = 0;  // earliest time the next download may start
    double delay = 0;       // between starts (DOWNLOAD_DELAY or AutoThrottle's)
    bool ready = false;     // in ready_, under `ready_active`
    size_t ready_active = 0;
    double wake_at = -1;  // next_start of its entry in wakes_, if any
  };
  using Entry = std::pair<const std::string, Slot>;

  // At most `per_host` downloads in progress per slot.
  void set_per_host(size_t per_host) { per_domain_ = per_host; }

  // Queues `r` in the slot of its host; a slot with nothing queued nor in
  // progress and no delay yet takes `idle_delay`.
  void push(Request r, double idle_delay);
  // Takes the first request of `slot`'s queue, which is not empty.
  Request pop(Slot& slot);

  // Files `slot` (of `host`, the map's own key) among the ready slots, or
  // among those to wake, as its queue, downloads and delay say at `now`.
  void update(const std::string& host, Slot& slot, double now);
  // Updates the slots whose delay is over at `now`.
  void wake(double now);

  bool any_ready() const { return !ready_.empty(); }
  // The host of the slot to start next; any_ready() must hold.
  const std::string& first_ready() const { return *ready_.begin()->host; }
  // The earliest time a waiting slot wakes, if one waits.
  std::optional<double> next_wake() const {
    if (wakes_.empty()) return std::nullopt;
    return wakes_.top().when;
  }

  // The slot of `host`, which was made by push().
  Entry& entry(const std::string& host) { return *slots_.find(host); }
  // Requests queued in all slots.
  size_t queued() const { return queued_; }

 private:
  // Slots that may start a download now, the one with the fewest downloads
  // in progress first and then by host name: the order a scan of all slots
  // would give, without the scan.
  struct ReadyKey {
    size_t active;
    const std::string* host;
    bool operator<(const ReadyKey& o) const {
      return active != o.active ? active < o.active : *host < *o.host;
    }
  };
  // A slot with queued requests and a free place that waits for its
  // download delay, woken when the delay is over.
  struct Wake {
    double when;
    const std::string* host;
    bool operator>(const Wake& o) const { return when > o.when; }
  };

  std::unordered_map<std::string, Slot> slots_;  // by host; entries stay put
  std::set<ReadyKey> ready_;
  std::priority_queue<Wake, std::vector<Wake>, std::greater<Wake>> wakes_;
  size_t queued_ = 0;
  uint64_t order_ = 0;
  size_t per_domain_ = 8;
};

}  // namespace vorn_tessary::crawl::internal
