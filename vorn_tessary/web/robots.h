// robots.txt read as Protego 0.7 reads it, the parser Scrapy's
// ROBOTSTXT_OBEY uses: groups of user agents with their Allow and Disallow
// rules, the longest matching rule deciding (Allow winning a tie), "*"
// wildcards anywhere (a rule may begin with one) and a closing "$",
// Crawl-delay, Host and Sitemap lines.
//   web::RobotsTxt robots = web::RobotsTxt::from_body(body);
//   if (robots.can_fetch("https://h/private/x", "Scrapy/2.13 (+https://scrapy.org)")) ...
//   for (const std::string& s : web::sitemap_urls_from_robots(text, robots_url)) ...
// A RobotsTxt is immutable once made; threads may share it.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_tessary::web {

// Bytes of a robots.txt that are read; what follows the last line break
// before the bound is ignored, as crawlers that cap robots.txt do (500 KiB).
inline constexpr size_t kMaxRobotsBytes = 500 * 1024;

class RobotsTxt {
 public:
  // Parses robots.txt text (UTF-8). At most `max_bytes` are read.
  static RobotsTxt parse(std::string_view text, size_t max_bytes = kMaxRobotsBytes);
  // Parses a fetched body: the first `max_bytes` (cut after the last line
  // break) read as UTF-8, bytes that are no UTF-8 dropped.
  static RobotsTxt from_body(std::string_view body, size_t max_bytes = kMaxRobotsBytes);

  // Whether `user_agent` may fetch `url` (a full URL or a path): the group
  // whose user-agent token is the longest one found at a token boundary of
  // the lower-cased agent ("bot" in "a bot/1", not in "mybot/1"), else the
  // "*" group, else everything is allowed. "/robots.txt" itself always is.
  bool can_fetch(std::string_view url, std::string_view user_agent) const;
  // That group's Crawl-delay in seconds; nullopt when it sets none.
  std::optional<double> crawl_delay(std::string_view user_agent) const;
  // The Sitemap lines' values in file order, as written.
  const std::vector<std::string>& sitemaps() const { return sitemaps_; }
  // The last Host line's value.
  const std::optional<std::string>& preferred_host() const { return host_; }

  struct Rule {
    bool allow;
    std::string pattern;  // escapes normalised; "*" wildcards, a closing "$" anchors
    size_t priority;      // the pattern's length in characters
  };
  struct Group {
    std::string user_agent;   // lower case
    std::vector<Rule> rules;  // longest first, Allow before Disallow on a tie
    std::optional<double> crawl_delay;
  };

 private:
  const Group* group_for(std::string_view user_agent) const;
  std::vector<Group> groups_;  // in the order their user agents first appear
  std::vector<std::string> sitemaps_;
  std::optional<std::string> host_;
};

// Scrapy's sitemap_urls_from_robots: for each line whose text, left-stripped
// and lower-cased, starts with "sitemap:", the value after the first ":"
// stripped and joined to `base_url`, in file order.
std::vector<std::string> sitemap_urls_from_robots(std::string_view robots_text, std::string_view base_url);

}  // namespace vorn_tessary::web
