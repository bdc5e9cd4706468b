// Links as Scrapy's extractor finds and filters them; bad links are skipped, none is capped.
#include "vorn_tessary/web/link_extractor.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/html_dom.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/testing/web_goldens.h"

namespace vorn_tessary::web {
namespace {

using fixtures::golden_bytes;
using fixtures::web_goldens;
using nlohmann::json;

TEST(Links, MatchScrapysExtractor) {
  for (const auto& [name, c] : web_goldens()["links"].items()) {
    SCOPED_TRACE(name);
    const std::string url = c["url"].get<std::string>(), ctype = c["content_type"].get<std::string>();
    const std::string body = golden_bytes(c["body"]);
    const auto page = html::Document::parse(response_text(ctype, body).text);
    EXPECT_EQ(json(anchor_hrefs(*page)), c["hrefs"]);
    for (const bool canonical : {false, true}) {
      LinkExtractorOptions options;
      options.canonicalize = canonical;
      EXPECT_EQ(json(LinkExtractor(options).extract_links(url, ctype, body).urls),
                c[canonical ? "canonical" : "default"]);
    }
  }
}

// The characters libxml2 drops from attribute values (a reference to one
// cut the rest of the href off), raw and as references, reach the URL as
// Scrapy's extractor has them.
TEST(Links, OddCharactersInTargetsAreKept) {
  for (const auto& [name, c] : web_goldens()["odd_character_links"].items()) {
    SCOPED_TRACE(name);
    const std::string url = c["url"].get<std::string>(), ctype = c["content_type"].get<std::string>();
    const std::string body = golden_bytes(c["body"]);
    // The document keeps a raw carriage return where the newer libxml2
    // under the peer reads a line feed; the links' URLs agree either way.
    const auto page = html::Document::parse(response_text(ctype, body).text);
    const std::vector<std::string> hrefs = anchor_hrefs(*page);
    ASSERT_EQ(hrefs.size(), c["hrefs"].size());
    for (size_t i = 0; i < hrefs.size(); ++i) {
      if (hrefs[i].find('\r') == std::string::npos) EXPECT_EQ(json(hrefs[i]), c["hrefs"][i]);
    }
    for (const bool canonical : {false, true}) {
      EXPECT_EQ(json(LinkExtractor({.canonicalize = canonical}).extract_links(url, ctype, body).urls),
                c[canonical ? "canonical" : "default"]);
    }
  }
}

TEST(Links, EveryLinkOfABigPageComesBack) {
  // A 5 MB page of 60,000 distinct links, each also repeated.
  std::string many = "<html><body>";
  for (int i = 0; i < 60000; ++i) {
    many += "<p>Item " + std::to_string(i) + ": <a href='/p" + std::to_string(i) +
            "'>x</a> and <a href='/p0'>again</a>, with some words around them.</p>";
  }
  ASSERT_GT(many.size(), 5'000'000u);
  const ExtractedLinks links = LinkExtractor().extract_links("http://h/", "text/html", many);
  ASSERT_EQ(links.urls.size(), 60000u);
  EXPECT_EQ(links.urls.front(), "http://h/p0");
  EXPECT_EQ(links.urls.back(), "http://h/p59999");
}

TEST(Links, AllowDenyPatternsAndDomainsFilterBeforeCanonicalising) {
  const std::string page =
      R"(<a href="/a?b=1&a=2">1</a><a href="/Draft/2">2</a>)"
      R"(<a href="http://sub.shop.example/3">3</a><a href="http://badshop.example/4">4</a>)"
      R"(<a href="http://shop.example:8080/5">5</a><a href="/a?a=2&b=1">6</a>)";
  struct Case {
    LinkExtractorOptions options;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // Patterns see the link before canonicalisation (query order as written).
      {{.canonicalize = true, .allow = {"b=1&a"}}, {"http://h.example/a?a=2&b=1"}},
      // Links are told apart before the filters: the first spelling of a
      // canonical URL decides for every later one.
      {{.canonicalize = true, .deny = {"b=1&a"}},
       {"http://h.example/Draft/2", "http://sub.shop.example/3", "http://badshop.example/4",
        "http://shop.example:8080/5"}},
      {{.allow = {"/[0-9]$"}, .deny = {"(?i)draft", "badshop"}},
       {"http://sub.shop.example/3", "http://shop.example:8080/5"}},
      // A domain covers its subdomains, not hosts that merely end with it; the
      // port is part of what is compared.
      {{.allow_domains = {"Shop.Example"}}, {"http://sub.shop.example/3"}},
      {{.deny_domains = {"h.example", "shop.example"}},
       {"http://badshop.example/4", "http://shop.example:8080/5"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinkExtractor(c.options).extract_links("http://h.example/", "text/html", page).urls, c.want);
  }
  EXPECT_THROW(LinkExtractor({.deny = {"ok", "(?<"}}), ValueError);
}

}  // namespace
}  // namespace vorn_tessary::web
