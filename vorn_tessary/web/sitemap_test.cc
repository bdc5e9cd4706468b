// Sitemaps as Scrapy reads them; hostile and packed documents stay bounded.
#include "vorn_tessary/web/sitemap.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/gzip_bytes.h"
#include "vorn_tessary/web/response_encoding.h"
#include "vorn_tessary/web/testing/web_goldens.h"

namespace vorn_tessary::web {
namespace {

using fixtures::golden_bytes;
using fixtures::web_goldens;
using nlohmann::json;

std::string gzip(std::string_view data) { return vorn_testing::gzip_bytes(data); }

TEST(Sitemap, ParsesAsScrapy) {
  for (const auto& [name, c] : web_goldens()["sitemaps"].items()) {
    SCOPED_TRACE(name);
    const Sitemap sitemap(golden_bytes(c["body"]));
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
      {ResponseType::kXml, "https://h/s", xml, xml},            // XML by content type
      {ResponseType::kBinary, "https://h/s.gz", packed, xml},   // gzip magic
      {ResponseType::kBinary, "https://h/s.xml.gz", xml, xml},  // already inflated
      {ResponseType::kText, "https://h/s.xml", xml, xml},
      {ResponseType::kHtml, "https://h/s.html", xml, std::nullopt},  // not a sitemap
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

}  // namespace
}  // namespace vorn_tessary::web
