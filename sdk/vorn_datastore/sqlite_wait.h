// How the SQLite stores wait for a lock another connection holds: in short
// sleeps that observe the calling operation (vorn_tessary/base/interrupts.h),
// for at most `timeout_ms` in all. An interrupt ends the wait; the statement
// then fails as busy and the store's error path rethrows the interrupt
// (rethrow_if_interrupted) instead of reporting a busy database.
//   wait_when_busy(db, 30000);
//   ... on any SQLite failure: rethrow_if_interrupted(); throw OSError(...);
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>

#include <sqlite3.h>

#include "vorn_tessary/base/interrupts.h"

namespace vorn_datastore {

// How long a statement waits for a lock: the stores, the result cache.
inline constexpr int kBusyTimeoutMs = 30000;
inline constexpr int kCacheBusyTimeoutMs = 5000;

namespace sqlite_wait_internal {

// Set when a host interrupt ended the calling thread's last busy wait.
inline bool& ended_by_host_interrupt() {
  thread_local bool ended = false;
  return ended;
}

inline int on_busy(void* timeout_ms, int count) {
  // 1, 2, 4 .. 20 ms between tries, as sqlite3_busy_timeout does.
  const int step = std::min(1 << std::min(count, 5), 20);
  const long waited = count <= 5 ? (1L << count) - 1 : 31L + 20L * (count - 5);
  if (waited >= *static_cast<const int*>(timeout_ms)) return 0;
  thread_local uint64_t host_interrupts_before = 0;
  if (count == 0) {
    host_interrupts_before = vorn_tessary::host_interrupts();
    ended_by_host_interrupt() = false;
  }
  try {
    vorn_tessary::check_interrupt();
  } catch (...) {
    return 0;  // recorded in the operation; rethrown by the store
  }
  // The thread holds the connection's lock, so check_interrupt() left the
  // host alone: a host interrupt (Ctrl-C) ends the wait, and the store
  // raises Interrupted, which the host turns into its own error.
  if (vorn_tessary::host_waits_barred() && vorn_tessary::host_interrupts() != host_interrupts_before) {
    ended_by_host_interrupt() = true;
    return 0;
  }
  sqlite3_sleep(step);
  return 1;
}

}  // namespace sqlite_wait_internal

// `timeout_ms` must outlive the connection (one of the constants above).
inline void wait_when_busy(sqlite3* db, const int& timeout_ms) {
  sqlite3_busy_handler(db, &sqlite_wait_internal::on_busy, const_cast<int*>(&timeout_ms));
}

// Rethrows the interrupt of the calling operation, if it has one, or
// Interrupted when a host interrupt ended the thread's busy wait.
inline void rethrow_if_interrupted() {
  if (auto op = vorn_tessary::current_interruption()) op->rethrow_if_interrupted();
  if (std::exchange(sqlite_wait_internal::ended_by_host_interrupt(), false)) {
    throw vorn_tessary::Interrupted();
  }
}

}  // namespace vorn_datastore
