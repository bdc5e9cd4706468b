// The test-only extra "demo": answers through its "system library".
#include "vorn_tessary/utils/extra_demo/demo_api.h"

extern "C" int vt_demo_dep_answer();

namespace {
const vorn_tessary::extra_demo::DemoApi kApi{&vt_demo_dep_answer};
}  // namespace

extern "C" __attribute__((visibility("default"))) const void* vt_extra_api() { return &kApi; }
