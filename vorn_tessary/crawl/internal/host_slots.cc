/*
 * Keeps each host's slot filed by what it can do next: in ready_ if it may start now, in wakes_ if
 * only its delay holds it back, in neither if its queue is empty or its places are full. update()
 * makes that choice, so it must follow any change to a slot's queue, active count or next_start;
 * pop() leaves the call to its caller.
 */
#include "vorn_tessary/crawl/internal/host_slots.h"

#include "vorn_tessary/crawl/internal/fingerprint.h"

namespace vorn_tessary::crawl::internal {

void HostSlots::push(Request r, double idle_delay) {
  ++queued_;
  auto it = slots_.try_emplace(internal::url_host(r.url)).first;
  Slot& slot = it->second;
  if (slot.queue.empty() && slot.active == 0 && slot.delay == 0) {
    slot.delay = idle_delay;
  }
  // The priority is negated because the map serves its smallest key first: priority 2 is filed as
  // -2, ahead of 0.
  slot.queue.emplace(std::make_pair(-static_cast<long>(r.priority), order_++), std::move(r));
  // A longer queue was filed earlier, and one more request does not change its state.
  if (slot.queue.size() == 1) update(it->first, slot, monotonic_now());
}

Request HostSlots::pop(Slot& slot) {
  auto first = slot.queue.begin();
  Request request = std::move(first->second);
  slot.queue.erase(first);
  --queued_;
  return request;
}

void HostSlots::update(const std::string& host, Slot& slot, double now) {
  if (slot.ready) {
    // Erased under the count it was filed with; `active` may have changed since, and the new value
    // would miss the entry.
    ready_.erase(ReadyKey{slot.ready_active, &host});
    slot.ready = false;
  }
  if (slot.queue.empty() || slot.active >= per_domain_) return;
  if (slot.next_start <= now) {
    slot.ready = true;
    slot.ready_active = slot.active;
    ready_.insert(ReadyKey{slot.active, &host});
  } else if (slot.wake_at != slot.next_start) {
    // Remembered so that repeated updates do not push the same wake time twice.
    slot.wake_at = slot.next_start;
    wakes_.push(Wake{slot.next_start, &host});
  }
}

void HostSlots::wake(double now) {
  while (!wakes_.empty() && wakes_.top().when <= now) {
    const std::string& host = *wakes_.top().host;
    wakes_.pop();
    Slot& slot = slots_.find(host)->second;
    // Cleared first, so that update() can file a new wake if next_start has moved later meanwhile.
    slot.wake_at = -1;
    update(host, slot, now);
  }
}

}  // namespace vorn_tessary::crawl::internal
