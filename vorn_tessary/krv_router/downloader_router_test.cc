#include "vorn_tessary/krv_router/downloader_router.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::krv_router {
namespace {

// A native caller's wrongly typed option is refused as a Python caller's is,
// naming the router, the option and the value, instead of being skipped.
TEST(DownloaderRouterTest, RefusesAWronglyTypedOption) {
  struct Case {
    Json options;
    const char* message;
  };
  const Case cases[] = {
      {{{"input_type", 5}}, "The option 'input_type' must be a string, got 5."},
      {{{"ca_certs_path", {"a.pem"}}}, "The option 'ca_certs_path' must be a string, got ['a.pem']."},
  };
  DownloaderRouter router;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      router.route("https://example.org/page", c.options);
      ADD_FAILURE() << "no error";
    } catch (const InvalidConfigError& e) {
      EXPECT_EQ(e.component(), "DownloaderRouter");
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::krv_router
