// robots.txt rules as Protego reads them; huge or undecodable files end cleanly.
#include "vorn_tessary/web/robots.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/web/testing/web_goldens.h"

namespace vorn_tessary::web {
namespace {

using fixtures::golden_bytes;
using fixtures::web_goldens;
using nlohmann::json;

TEST(Robots, AnswersAsProtego) {
  for (const auto& [name, c] : web_goldens()["robots"].items()) {
    SCOPED_TRACE(name);
    const RobotsTxt robots = RobotsTxt::parse(c["text"].get<std::string>());
    for (const json& q : c["can_fetch"]) {
      SCOPED_TRACE(q.dump());
      EXPECT_EQ(robots.can_fetch(q[0].get<std::string>(), q[1].get<std::string>()), q[2].get<bool>());
    }
    for (const json& d : c["crawl_delay"]) {
      SCOPED_TRACE(d.dump());
      const std::optional<double> got = robots.crawl_delay(d[0].get<std::string>());
      EXPECT_EQ(got ? json(*got) : json(nullptr), d[1]);
    }
    EXPECT_EQ(json(robots.sitemaps()), c["sitemaps"]);
    EXPECT_EQ(robots.preferred_host() ? json(*robots.preferred_host()) : json(nullptr), c["host"]);
    EXPECT_EQ(json(sitemap_urls_from_robots(c["text"].get<std::string>(), "https://example.com/robots.txt")),
              c["sitemap_urls"]);
  }
}

TEST(Robots, HugeOrUndecodableFilesEndCleanly) {
  // 100 MB of rules: only the first 500 KiB are read, so the rule at the end
  // never counts and parsing stays quick and small.
  std::string huge = "User-agent: *\nDisallow: /early\n";
  const std::string line = "Disallow: /filler-that-no-one-fetches\n";
  huge.reserve(size_t{100} << 20);
  while (huge.size() < (size_t{100} << 20)) huge += line;
  huge += "Disallow: /late\n";
  const RobotsTxt robots = RobotsTxt::from_body(huge);
  EXPECT_FALSE(robots.can_fetch("http://h/early", "bot"));
  EXPECT_TRUE(robots.can_fetch("http://h/late", "bot"));

  // Bytes that are no UTF-8 are dropped: "/caf\xe9" reads as "/caf".
  const RobotsTxt latin1 = RobotsTxt::from_body("User-agent: *\nDisallow: /caf\xe9\nDisallow: /private\n");
  EXPECT_FALSE(latin1.can_fetch("http://h/cafe", "bot"));
  EXPECT_FALSE(latin1.can_fetch("http://h/private/x", "bot"));
  EXPECT_TRUE(latin1.can_fetch("http://h/anything", "bot"));
}

}  // namespace
}  // namespace vorn_tessary::web
