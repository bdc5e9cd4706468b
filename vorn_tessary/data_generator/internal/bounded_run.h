// Work on `count` items, at most `limit` at once, on the shared pool:
// items are started in order; the first error stops further starts and is
// rethrown once every started item has ended.
//   run_bounded(records.size(), 5, [&](size_t i) { work(records[i]); });
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/worker_pool.h"

namespace vorn_tessary::data_generator::internal {

template <class Work>
void run_bounded(size_t count, size_t limit, Work&& work) {
  if (count == 0) return;
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mu;
  std::exception_ptr first_error;
  const auto workers = static_cast<unsigned>(std::min(std::max<size_t>(limit, 1), count));
  run_parallel(workers, [&](unsigned) {
    for (size_t i = next++; i < count && !failed; i = next++) {
      try {
        check_interrupt();
        work(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mu);
        if (!first_error) first_error = std::current_exception();
        failed = true;
      }
    }
  });
  if (first_error) std::rethrow_exception(first_error);
}

}  // namespace vorn_tessary::data_generator::internal
