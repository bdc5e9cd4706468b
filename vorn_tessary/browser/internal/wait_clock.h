// The clock the browser's own waits (command time-outs, grace periods)
// are measured on.
#pragma once
#include <chrono>

namespace vorn_tessary::browser::internal {

using Clock = std::chrono::steady_clock;

// Seconds since `start`.
inline double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace vorn_tessary::browser::internal
