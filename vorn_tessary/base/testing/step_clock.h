// A WaitClock (vorn_tessary/base/http_client.h) for tests: time moves only
// when the code under test sleeps on it, and every sleep is recorded, so
// poll schedules and deadlines are checked without waiting.
//   auto clock = std::make_shared<vorn_testing::StepClock>();
//   loader.set_wait_clock(clock);  ...  EXPECT_EQ(clock->sleeps, (std::vector<double>{2, 4}));
#pragma once
#include <vector>

#include "vorn_tessary/base/http_client.h"

namespace vorn_testing {

struct StepClock : vorn_tessary::WaitClock {
  double t = 0;
  std::vector<double> sleeps;
  double now() override { return t; }
  void sleep(double seconds) override {
    sleeps.push_back(seconds);
    t += seconds;
  }
};

}  // namespace vorn_testing
