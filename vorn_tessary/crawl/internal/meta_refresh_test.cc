#include "vorn_tessary/crawl/internal/meta_refresh.h"

#include <gtest/gtest.h>

namespace vorn_tessary::crawl::internal {
namespace {

TEST(MetaRefresh, ReadsTheFirstRefreshTagOfTheHead) {
  struct Case {
    std::string body;
    double delay;
    std::string url;  // "" for no refresh
  };
  // The targets cover both kinds of join: "/next" replaces the base's path, while "next" lands
  // under /x/. The last row puts its tag behind 70,000 spaces, past the 65,536 bytes that are
  // read.
  const Case cases[] = {
      {R"(<meta http-equiv="refresh" content="0; url=/next">)", 0, "https://a.test/next"},
      {R"(<META HTTP-EQUIV="Refresh" CONTENT="5;URL='next'">)", 5, "https://a.test/x/next"},
      {R"(<meta http-equiv="refresh" content="1.5, other.html">)", 1.5, "https://a.test/x/other.html"},
      {R"(<meta http-equiv=refresh content=0;url=/d>)", 0, "https://a.test/d"},
      {R"(<meta http-equiv="refresh" content="0 ; url = /e ">)", 0, "https://a.test/e"},
      {R"(<meta charset="utf-8"><meta http-equiv="refresh" content="0;url=/c">)", 0, "https://a.test/c"},
      // No refresh: no delay, no separator, another attribute that ends in
      // "content", another http-equiv, a tag past the head's bounded prefix.
      {R"(<meta http-equiv="refresh" content="soon; url=/a">)", 0, ""},
      {R"(<meta http-equiv="refresh" content="0">)", 0, ""},
      {R"(<meta http-equiv="refresh" data-content="0; url=/a">)", 0, ""},
      {R"(<meta http-equiv="content-type" content="0; url=/a">)", 0, ""},
      {std::string(70000, ' ') + R"(<meta http-equiv="refresh" content="0; url=/a">)", 0, ""},
  };
  for (const Case& c : cases) {
    // Names the failing row by its start; the cut keeps the 70,000 spaces out of the message.
    SCOPED_TRACE(c.body.substr(0, 80));
    const MetaRefresh r = meta_refresh(c.body, "https://a.test/x/");
    EXPECT_EQ(r.url, c.url);
    // A row without a refresh states no expectation for the delay.
    if (!c.url.empty()) {
      EXPECT_EQ(r.delay, c.delay);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::crawl::internal
