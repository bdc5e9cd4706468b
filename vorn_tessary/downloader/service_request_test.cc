// One JSON request to a service: its overall deadline.
#include "vorn_tessary/downloader/service_request.h"

#include <gtest/gtest.h>

#include "testing/scripted_lm_server.h"
#include "vorn_tessary/downloader/direct_file_url_downloader.h"

namespace vorn_tessary::downloader {
namespace {

TEST(FetchJson, EveryDeadlineEndsARequestThatGetsNoAnswer) {
  vorn_testing::ScriptedLMServer server;
  server.set_default({200, "{}", 3600});
  HttpClient http;
  // Too short to count in milliseconds is still a limit, not none.
  for (double deadline : {0.2, 1e-6}) {
    try {
      // Silence alone would be waited on for an hour.
      fetch_json(http, {.url = server.url() + "/", .timeout = 3600, .deadline = deadline});
      ADD_FAILURE() << "answered past a deadline of " << deadline;
    } catch (const TransferError& e) {
      // A millisecond may end even a loopback connect on a busy machine.
      if (deadline < 1e-3 && e.name() == "ConnectTimeout") continue;
      EXPECT_EQ(e.name(), "ReadTimeout") << e.what();
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::downloader
