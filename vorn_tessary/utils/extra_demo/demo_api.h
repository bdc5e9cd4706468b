// The interface of the test-only extra "demo".
#pragma once

namespace vorn_tessary::extra_demo {

struct DemoApi {
  int (*answer)();
};

}  // namespace vorn_tessary::extra_demo
