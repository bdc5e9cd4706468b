// The layer against parsel: testdata/html/make_goldens.py records what
// python3-parsel 1.7.0 makes of the pages in testdata/html/pages and of a
// few short texts; every element's name, attributes, markup, texts and
// children must come out the same here.
#include "vorn_tessary/utils/html_dom.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::html {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

nlohmann::json gets(const std::vector<Node>& nodes) {
  nlohmann::json out = nlohmann::json::array();
  for (const Node& n : nodes) out.push_back(n.get());
  return out;
}

nlohmann::json describe(const Node& root) {
  nlohmann::json elements = nlohmann::json::array();
  for (const Node& node : root.select("*")) {
    nlohmann::json attrib = nlohmann::json::array();
    for (const auto& [k, v] : node.attributes()) attrib.push_back({k, v});
    const std::optional<std::string> text = node.text();
    elements.push_back({{"tag", node.tag()},
                        {"attrib", attrib},
                        {"get", node.get()},
                        {"text", text ? nlohmann::json(*text) : nlohmann::json()},
                        {"string", node.text_content()},
                        {"contents", gets(node.contents())}});
  }
  return {{"elements", elements},
          {"head_meta", gets(root.select_children_of("head", "meta"))},
          {"title_text", gets(root.select_text_of("title"))},
          {"body", gets(root.select("body"))}};
}

TEST(HtmlDom, TreesEqualParsel) {
  const nlohmann::json goldens =
      nlohmann::json::parse(read_file(std::string(VT_SOURCE_DIR) + "/testdata/html/goldens.json"));
  for (const auto& [name, want] : goldens.items()) {
    if (!want.is_object()) continue;  // the link resolution cases
    SCOPED_TRACE(name);
    const std::string text = want.contains("text")
                                 ? want["text"].get<std::string>()
                                 : read_file(std::string(VT_SOURCE_DIR) + "/testdata/html/pages/" + name);
    nlohmann::json expected = want;
    expected.erase("text");
    const nlohmann::json got = describe(Document::parse(text)->root());
    for (const char* key : {"head_meta", "title_text", "body"}) EXPECT_EQ(got[key], expected[key]) << key;
    ASSERT_EQ(got["elements"].size(), expected["elements"].size());
    for (size_t i = 0; i < got["elements"].size(); ++i) {
      EXPECT_EQ(got["elements"][i], expected["elements"][i]);
    }
  }
}

TEST(HtmlDom, AttributesAndParentsOfANode) {
  auto doc = Document::parse("<p><a href='x' hidden>t</a>tail</p>");
  const Node a = doc->root().select("a").at(0);
  EXPECT_EQ(a.attr("href"), "x");
  EXPECT_EQ(a.attr("hidden"), "");
  EXPECT_EQ(a.attr("title"), std::nullopt);
  EXPECT_TRUE(a.has_attr("hidden"));
  EXPECT_EQ(a.parent().tag(), "p");
  EXPECT_EQ(a.depth(), 4u);                          // html > body > p > a
  EXPECT_EQ(a.get(), "<a href=\"x\" hidden>t</a>");  // the tail stays out
  const Node text = a.contents().at(0);
  EXPECT_TRUE(text.is_text());
  EXPECT_EQ(text.tag(), "");
  EXPECT_TRUE(text.attributes().empty());
  EXPECT_EQ(text.parent(), a);
  // A document lives as long as one of its nodes.
  Node kept = Document::parse("<b>kept</b>")->root().select("b").at(0);
  EXPECT_EQ(kept.get(), "<b>kept</b>");
}

// Every code point but NUL and the markup characters reads back as written,
// raw in text and in attribute values and as a reference; libxml2 2.9 alone
// drops the C0 controls, U+FFFE and U+FFFF. Each page holds 4096 code points,
// private-use ones among them, which the placeholders must avoid.
TEST(HtmlDom, EveryCharacterIsKeptRawAndAsAReference) {
  std::vector<char32_t> all;
  for (char32_t c = 1; c < 0x10100; ++c) {
    if ((c < 0xD800 || c > 0xDFFF) && c != '<' && c != '&' && c != '"') all.push_back(c);
  }
  for (char32_t plane = 1; plane <= 16; ++plane) {
    for (char32_t low : {0x0000, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF}) all.push_back(plane << 16 | low);
  }
  auto hex = [](char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "&#x%X;", static_cast<unsigned>(c));
    return std::string(buf);
  };
  for (size_t from = 0; from < all.size(); from += 4096) {
    const size_t to = std::min(all.size(), from + 4096);
    std::string raw = "<body>", ref = "<body>";
    for (size_t i = from; i < to; ++i) {
      std::string c;
      append_utf8(all[i], c);
      raw += "<p title=\"a" + c + "b\">a" + c + "b</p>";
      ref += "<p title=\"a" + hex(all[i]) + "b\">a" + hex(all[i]) + "b</p>";
    }
    for (const std::string& page : {raw, ref}) {
      const std::vector<Node> ps = Document::parse(page)->root().select("p");
      ASSERT_EQ(ps.size(), to - from);
      for (size_t i = from; i < to; ++i) {
        std::string want = "a";
        append_utf8(all[i], want);
        want += "b";
        ASSERT_EQ(ps[i - from].text(), want)
            << std::hex << static_cast<uint32_t>(all[i]) << (&page == &raw ? " raw" : " ref");
        ASSERT_EQ(ps[i - from].attr("title"), want) << std::hex << static_cast<uint32_t>(all[i]);
      }
    }
  }
}

// What lxml over a current libxml2 gives for the characters and references
// libxml2 2.9 drops, where the two build the same tree.
TEST(HtmlDom, DroppedCharactersComeBackWhereverTheyStand) {
  struct Case {
    const char* page;
    const char* body;  // Selector.get() of the body
  } cases[] = {
      {"<p title='c\x01"
       "d'>a\x01"
       "b</p>",
       "<body><p title=\"c\x01"
       "d\">a\x01"
       "b</p></body>"},
      {"<p>a\xEF\xBF\xBF"
       "b\xEF\xBF\xBE</p>",
       "<body><p>a\xEF\xBF\xBF"
       "b\xEF\xBF\xBE</p></body>"},
      {"<p>a<!-- c\x1f"
       "d -->b</p>",
       "<body><p>a<!-- c\x1f"
       "d -->b</p></body>"},
      {"<textarea>a\x02"
       "b</textarea><title>c\x03</title>",
       "<body><textarea>a\x02"
       "b</textarea><title>c\x03</title></body>"},
      // References: to a dropped character, to none, without digits.
      {"<p title='&#1;&#xFFFF;x'>&#x1F;&#65534;</p>",
       "<body><p title=\"\x01\xEF\xBF\xBFx\">\x1f\xEF\xBF\xBE</p></body>"},
      {"<p title='a&#0;b'>&#xD800;&#x110000;&#99999999999;</p>",
       "<body><p title=\"a\xEF\xBF\xBD"
       "b\">\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</p></body>"},
      {"<p title='a&#;b'>&#x;c&#q&#-1;&#</p>",
       "<body><p title=\"a&amp;#;b\">&amp;#x;c&amp;#q&amp;#-1;&amp;#</p></body>"},
      // Scripts, styles and comments read no references.
      {"<p><!-- &#1; --></p><script>s='&#1;\x01';</script><style>&#;</style>",
       "<body><p><!-- &#1; --></p><script>s='&#1;\x01';</script><style>&#;</style></body>"},
      // A form feed is a blank: the head keeps its title.
      {"<html><head>\f<title>T</title></head><body><p>a\fb</p></body></html>", "<body><p>a\fb</p></body>"},
      {"<p>a\fb\rc&#12;</p>", "<body><p>a\fb\rc\f</p></body>"},
      // Private-use characters of the page stay what they are.
      {"<p>\xEE\x80\x80\x01&#xE001;&#1;</p>", "<body><p>\xEE\x80\x80\x01\xEE\x80\x81\x01</p></body>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    const Node root = Document::parse(c.page)->root();
    EXPECT_EQ(root.select("body").at(0).get(), c.body);
  }
  const Node root = Document::parse("<html><head>\f<title>T\x01</title></head><p>a&#1;b</p></html>")->root();
  EXPECT_EQ(root.select_text_of("title").at(0).get(), "T\x01");
  EXPECT_EQ(root.select_children_of("head", "title").size(), 1u);
  EXPECT_EQ(root.select("p").at(0).text_content(),
            "a\x01"
            "b");
}

TEST(HtmlDom, PagesPastTheLimitsAreInvalidFiles) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  EXPECT_THROW(Document::parse(deep), InvalidFileError);

  HtmlLimits limits;
  limits.max_depth = 5;  // html > body > div > div > div
  EXPECT_NO_THROW(Document::parse("<div><div><div>x</div></div></div>", limits));
  EXPECT_THROW(Document::parse("<div><div><div><div>x</div></div></div></div>", limits), InvalidFileError);

  limits = HtmlLimits{};
  limits.max_input_bytes = 16;
  EXPECT_NO_THROW(Document::parse("<p>sixteen b</p>", limits));
  EXPECT_THROW(Document::parse("<p>seventeen b</p>", limits), InvalidFileError);
}

}  // namespace
}  // namespace vorn_tessary::html
