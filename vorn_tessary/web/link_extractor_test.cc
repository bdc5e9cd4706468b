// Links as Scrapy's extractor finds and filters them; bad links are skipped.
#include "vorn_tessary/web/link_extractor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/html_dom.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/testing/web_goldens.h"

namespace vorn_tessary::web {
namespace {

using nlohmann::json;
using fixtures::golden_bytes;
using fixtures::web_goldens;

TEST(Links, MatchScrapysExtractor) {
  for (const auto& [name, c] : web_goldens()["links"].items()) {
    SCOPED_TRACE(name);
    const std::string url = c["url"].get<std::string>(), ctype = c["content_type"].get<std::string>();
    const std::string body = golden_bytes(c["body"]);
    const auto page = html::Document::parse(response_text(ctype, body).text);
    EXPECT_EQ(json(anchor_hrefs(*page)), c["hrefs"]);
    if (c.contains("error")) continue;  // below: Scrapy fails the whole page there
    for (const bool canonical : {false, true}) {
      // We follow http and https only; Scrapy also keeps ftp and file links.
      json want = json::array();
      for (const json& link : c[canonical ? "canonical" : "default"]) {
        const std::string s = link.get<std::string>();
        if (s.starts_with("http://") || s.starts_with("https://")) want.push_back(s);
      }
      LinkExtractorOptions options;
      options.canonicalize = canonical;
      EXPECT_EQ(json(LinkExtractor(options).extract_links(url, ctype, body).urls), want);
    }
  }
}

TEST(Links, BadLinksAreSkippedAndPagesBounded) {
  // A port out of range makes Scrapy's extractor raise for the whole page;
  // ours drops that one link.
  const json& bad = web_goldens()["links"]["bad_port"];
  EXPECT_EQ(LinkExtractor().extract_links("http://example.com/", "text/html", golden_bytes(bad["body"])).urls,
            (std::vector<std::string>{"http://example.com/kept", "http://example.com/also-kept"}));

  std::string many = "<html><body>";
  for (int i = 0; i < 100000; ++i) many += "<a href='/p" + std::to_string(i) + "'>x</a>";
  // What follows the last link taken is never parsed: nesting there deeper
  // than any page may does not refuse the page.
  for (int i = 0; i < 1100; ++i) many += "<div>";
  LinkExtractorOptions options;
  options.max_links = 100;
  const ExtractedLinks links = LinkExtractor(options).extract_links("http://h/", "text/html", many);
  EXPECT_EQ(links.urls.size(), 100u);
  EXPECT_EQ(links.urls.back(), "http://h/p99");
  EXPECT_TRUE(links.truncated);
}

TEST(Links, AllowDenyPatternsAndDomainsFilterBeforeCanonicalising) {
  const std::string page = R"(<a href="/a?b=1&a=2">1</a><a href="/Draft/2">2</a>)"
                           R"(<a href="http://sub.shop.example/3">3</a><a href="http://badshop.example/4">4</a>)"
                           R"(<a href="http://shop.example:8080/5">5</a>)";
  struct Case {
    LinkExtractorOptions options;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Patterns see the link before canonicalisation (query order as written).
      {{.canonicalize = true, .allow = {"b=1&a"}}, {"http://h.example/a?a=2&b=1"}},
      {{.allow = {"/[0-9]$"}, .deny = {"(?i)draft", "badshop"}},
       {"http://sub.shop.example/3", "http://shop.example:8080/5"}},
      // A domain covers its subdomains, not hosts that merely end with it; the
      // port is part of what is compared.
      {{.allow_domains = {"Shop.Example"}}, {"http://sub.shop.example/3"}},
      {{.deny_domains = {"h.example", "shop.example"}}, {"http://badshop.example/4", "http://shop.example:8080/5"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkExtractor(c.options).extract_links("http://h.example/", "text/html", page).urls, c.want);
  }
  EXPECT_THROW(LinkExtractor({.deny = {"ok", "(?<"}}), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::web
