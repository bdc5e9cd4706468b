// The web parsers against what Debian's w3lib 2.1.1, Protego 0.2.1 and
// Scrapy 2.8.0 answer (testdata/web/make_goldens.py writes the goldens), and
// crafted bad input that must end in a bounded, clean answer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/gzip_bytes.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/html_dom.h"
#include "vorn_tessary/web/canonical_url.h"
#include "vorn_tessary/web/link_extractor.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/robots.h"
#include "vorn_tessary/web/sitemap.h"

namespace vorn_tessary::web {
namespace {

using nlohmann::json;

const json& goldens() {
  static const json loaded = [] {
    std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/web/goldens.json");
    return json::parse(in);
  }();
  return loaded;
}

std::string bytes_of(const json& b64) { return base64_decode(b64.get<std::string>()); }

std::string gzip(std::string_view data) { return vorn_testing::gzip_bytes(data); }

TEST(CanonicalUrl, MatchesW3lib) {
  for (const json& c : goldens()["canonical"]) {
    const std::string in = c["in"].get<std::string>();
    SCOPED_TRACE(in);
    EXPECT_EQ(canonicalize_url(in), c["canonical"].get<std::string>());
    EXPECT_EQ(canonicalize_url(in, true, true), c["keep_fragments"].get<std::string>());
    EXPECT_EQ(canonicalize_url(in, false), c["drop_blank"].get<std::string>());
    for (const auto& [encoding, want] : c["safe"].items()) {
      SCOPED_TRACE(encoding);
      if (want.is_null()) continue;
      EXPECT_EQ(safe_url_string(in, encoding), want.get<std::string>());
    }
  }
}

TEST(CanonicalUrl, RequestUrlsAsScrapysRequest) {
  for (const json& c : goldens()["request_urls"]) {
    const std::string in = c["in"].get<std::string>();
    for (const char* encoding : {"utf-8", "cp1252"}) {
      SCOPED_TRACE(in + " " + encoding);
      try {
        // Called first: the expected text is read only when no error is.
        const std::string got = request_url(in, encoding);
        EXPECT_EQ(got, c[encoding].value("ok", std::string("an error")));
      } catch (const ValueError& e) {
        EXPECT_EQ(e.what(), c[encoding].value("error", std::string("no error")));
      }
    }
  }
}

TEST(CanonicalUrl, KeepsIpv6BracketsAndRefusesBadPorts) {
  // w3lib 2.1.1 drops the brackets ("http://::1:8080/"), which makes another
  // URL; ours keeps them.
  EXPECT_EQ(safe_url_string("http://[::1]:8080/a b"), "http://[::1]:8080/a%20b");
  EXPECT_THROW(safe_url_string("http://h:99999/"), ValueError);
  EXPECT_THROW(canonicalize_url("http://[::1/"), ValueError);
}

TEST(Robots, AnswersAsProtego) {
  for (const auto& [name, c] : goldens()["robots"].items()) {
    SCOPED_TRACE(name);
    const RobotsTxt robots = RobotsTxt::parse(c["text"].get<std::string>());
    for (const json& q : c["can_fetch"]) {
      SCOPED_TRACE(q.dump());
      EXPECT_EQ(robots.can_fetch(q[0].get<std::string>(), q[1].get<std::string>()),
                q[2].get<bool>());
    }
    for (const json& d : c["crawl_delay"]) {
      SCOPED_TRACE(d.dump());
      const std::optional<double> got = robots.crawl_delay(d[0].get<std::string>());
      EXPECT_EQ(got ? json(*got) : json(nullptr), d[1]);
    }
    EXPECT_EQ(json(robots.sitemaps()), c["sitemaps"]);
    EXPECT_EQ(robots.preferred_host() ? json(*robots.preferred_host()) : json(nullptr), c["host"]);
    EXPECT_EQ(json(sitemap_urls_from_robots(c["text"].get<std::string>(),
                                            "https://example.com/robots.txt")),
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

  const RobotsTxt latin1 = RobotsTxt::from_body("User-agent: *\nDisallow: /caf\xe9\nDisallow: /\n");
  EXPECT_TRUE(latin1.decode_failed());
  EXPECT_TRUE(latin1.can_fetch("http://h/anything", "bot"));
}

TEST(Sitemap, ParsesAsScrapy) {
  for (const auto& [name, c] : goldens()["sitemaps"].items()) {
    SCOPED_TRACE(name);
    const Sitemap sitemap(bytes_of(c["body"]));
    EXPECT_EQ(sitemap.type(), c["type"].get<std::string>());
    json entries = json::array();
    for (const SitemapEntry& e : sitemap.entries()) {
      json fields = json::array();
      for (const auto& [k, v] : e.fields) fields.push_back({k, v});
      if (!e.alternates.empty()) fields.push_back({"alternate", e.alternates});
      entries.push_back(fields);
    }
    EXPECT_EQ(entries, c["entries"]);
    EXPECT_EQ(json(iterloc(sitemap.entries(), false)), c["locs"]);
    EXPECT_EQ(json(iterloc(sitemap.entries(), true)), c["locs_alt"]);
  }
}

TEST(Sitemap, HostileDocumentsEndCleanly) {
  // Nesting 1,000 levels deep stops at libxml2's own depth bound.
  std::string deep = "<urlset><url><loc>https://h/1</loc></url>";
  for (int i = 0; i < 1000; ++i) deep += "<x>";
  const Sitemap nested(deep);
  EXPECT_EQ(nested.type(), "urlset");
  EXPECT_LE(nested.entries().size(), 1u);
  // A billion laughs: ten levels of entities that each repeat the last ten
  // times are never expanded, so the parse is immediate and small.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE urlset [<!ENTITY l0 \"ha\">";
  for (int i = 1; i <= 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  laughs += "]><urlset><url><loc>https://h/&l10;</loc></url></urlset>";
  const Sitemap bomb(laughs);
  ASSERT_EQ(bomb.entries().size(), 1u);
  EXPECT_EQ(bomb.entries()[0].loc(), "https://h/");
  // Nothing at all, or no root element: no type, no entries, no crash.
  for (const std::string_view body : {std::string_view(""), std::string_view("not xml at all")}) {
    const Sitemap empty(body);
    EXPECT_EQ(empty.type(), "");
    EXPECT_TRUE(empty.entries().empty());
  }
}

TEST(Sitemap, ChoosesBodiesAndInflatesUnderTheCap) {
  const std::string xml = "<urlset><url><loc>https://h/a</loc></url></urlset>";
  const std::string packed = gzip(xml);
  struct Case {
    ResponseType type;
    std::string url, body;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {ResponseType::kXml, "https://h/s", xml, xml},                  // XML by content type
      {ResponseType::kBinary, "https://h/s.gz", packed, xml},          // gzip magic
      {ResponseType::kBinary, "https://h/s.xml.gz", xml, xml},         // already inflated
      {ResponseType::kText, "https://h/s.xml", xml, xml},
      {ResponseType::kHtml, "https://h/s.html", xml, std::nullopt},    // not a sitemap
      {ResponseType::kText, "https://h/robots.txt?x", xml, std::nullopt},
      // Truncated streams keep what inflated before the cut.
      {ResponseType::kBinary, "https://h/s", packed.substr(0, packed.size() - 12),
       "<urlset><url><loc>https://h/a</loc></url><"},
      {ResponseType::kBinary, "https://h/s", packed.substr(0, packed.size() - 8), xml},
      {ResponseType::kBinary, "https://h/s", std::string("\x1f\x8b\x08", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(get_sitemap_body(c.type, c.url, c.body), c.want);
  }
  // A gzip bomb: 64 MiB of zeros in about 64 KiB, under a 1 MiB cap.
  const std::string bomb = gzip(std::string(size_t{64} << 20, '\0'));
  ASSERT_LT(bomb.size(), size_t{1} << 20);
  EXPECT_EQ(get_sitemap_body(ResponseType::kBinary, "https://h/s.xml.gz", bomb, size_t{1} << 20),
            std::nullopt);
  // Two members are read one after the other.
  EXPECT_EQ(gunzip(gzip("ab") + gzip("cd"), 100), "abcd");
}

TEST(Links, MatchScrapysExtractor) {
  for (const auto& [name, c] : goldens()["links"].items()) {
    SCOPED_TRACE(name);
    const std::string url = c["url"].get<std::string>(), ctype = c["content_type"].get<std::string>();
    const std::string body = bytes_of(c["body"]);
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
  const json& bad = goldens()["links"]["bad_port"];
  EXPECT_EQ(LinkExtractor().extract_links("http://example.com/", "text/html", bytes_of(bad["body"])).urls,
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

TEST(ResponseEncoding, MatchesScrapysTextResponse) {
  const json& e = goldens()["encodings"];
  for (const json& c : e["bodies"]) {
    SCOPED_TRACE(c.dump());
    const DecodedBody d = response_text(c["content_type"].get<std::string>(), bytes_of(c["body"]));
    EXPECT_EQ(d.encoding, c["encoding"].get<std::string>());
    EXPECT_EQ(d.text, c["text"].get<std::string>());
  }
  for (const json& l : e["labels"]) {
    SCOPED_TRACE(l.dump());
    const std::optional<std::string> got = resolve_encoding(l[0].get<std::string>());
    EXPECT_EQ(got ? json(*got) : json(nullptr), l[1]);
  }
  const std::map<std::string, ResponseType> kinds = {{"binary", ResponseType::kBinary},
                                                     {"text", ResponseType::kText},
                                                     {"html", ResponseType::kHtml},
                                                     {"xml", ResponseType::kXml}};
  for (const json& t : e["types"]) {
    SCOPED_TRACE(t.dump());
    ResponseHeaders headers;
    if (t["headers"].contains("Content-Type")) headers.content_type = t["headers"]["Content-Type"];
    if (t["headers"].contains("Content-Encoding")) headers.content_encoding = t["headers"]["Content-Encoding"];
    if (t["headers"].contains("Content-Disposition")) {
      headers.content_disposition = t["headers"]["Content-Disposition"];
    }
    EXPECT_EQ(response_type(headers, t["url"].get<std::string>(), bytes_of(t["body"])),
              kinds.at(t["type"].get<std::string>()));
  }
}

}  // namespace
}  // namespace vorn_tessary::web
