// The robots.txt and sitemap parsers a crawl reads before any page, asked
// what a crawl asks of them. The first byte picks the parser and its
// options, the rest is the fetched body. robots.txt: every agent and path
// the file itself names is asked about (rules with wildcards and anchors,
// percent escapes, agents as substrings), with its delays, host and
// sitemap lines. Sitemaps: read streaming (stopping early or not), read
// whole with alternates, and picked out of a response of each type, gzip
// bodies inflated under a small cap.
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/robots.h"
#include "vorn_tessary/web/sitemap.h"

namespace {

namespace web = vorn_tessary::web;

// The values after the first ":" of each line, stripped of blanks: the
// agents, paths and patterns the file names.
std::vector<std::string> line_values(std::string_view body) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < body.size() && out.size() < 256) {
    size_t end = body.find('\n', at);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = body.substr(at, end - at);
    if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == ' ' || v.back() == '\r' || v.back() == '\t')) v.remove_suffix(1);
      out.emplace_back(v);
    }
    at = end + 1;
  }
  return out;
}

void robots(std::string_view body, uint8_t bits) {
  const web::RobotsTxt robots =
      (bits & 0x08) ? web::RobotsTxt::from_body(body, 1 + (bits >> 4) * 64) : web::RobotsTxt::parse(body);
  const std::vector<std::string> values = line_values(body);
  static const char* const kAgents[] = {"Scrapy/2.13 (+https://scrapy.org)", "*", "", "Googlebot"};
  for (const std::string& v : values) {
    for (const char* agent : kAgents) {
      robots.can_fetch(v, agent);
      robots.can_fetch("https://h.test" + v, agent);
      robots.can_fetch("https://h.test/a?" + v + "#f", v);
    }
    robots.crawl_delay(v);
  }
  (void)robots.sitemaps();
  (void)robots.preferred_host();
  web::sitemap_urls_from_robots(body, (bits & 0x10) ? "https://h.test/robots.txt" : "");
}

void sitemap(std::string_view body, uint8_t bits) {
  size_t seen = 0;
  const size_t stop_after = (bits >> 3) & 7;
  web::read_sitemap(body, [&](std::string_view, web::SitemapEntry&& e) {
    (void)e.loc();
    (void)e.get("lastmod");
    return stop_after == 0 || ++seen < stop_after;
  });
  const web::Sitemap whole(body);
  web::iterloc(whole.entries(), bits & 0x40);
  static const web::ResponseType kTypes[] = {web::ResponseType::kBinary, web::ResponseType::kText,
                                             web::ResponseType::kXml, web::ResponseType::kHtml};
  static const char* const kUrls[] = {"https://h.test/sitemap.xml", "https://h.test/s.xml.gz",
                                      "https://h.test/s"};
  if (auto found = web::get_sitemap_body(kTypes[bits & 3], kUrls[(bits >> 2) % 3], body, size_t{1} << 20)) {
    const web::Sitemap inner(*found);
    web::iterloc(inner.entries(), true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t bits = data[0] >> 1;
  const std::string_view body = fuzz_text(data + 1, size - 1);
  try {
    if (data[0] & 1) {
      sitemap(body, bits);
    } else {
      robots(body, bits);
    }
  }
  VT_FUZZ_EXPECTED_ERRORS
  return 0;
}
