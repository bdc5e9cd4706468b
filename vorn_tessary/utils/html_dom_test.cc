// The layer against parsel: testdata/html/make_goldens.py records what
// python3-parsel 1.7.0 makes of the pages in testdata/html/pages and of a
// few short texts; every element's name, attributes, markup, texts and
// children must come out the same here.
#include "vorn_tessary/utils/html_dom.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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
    const std::string text =
        want.contains("text") ? want["text"].get<std::string>()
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
  EXPECT_EQ(a.depth(), 4u);  // html > body > p > a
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

TEST(HtmlDom, PagesPastTheLimitsAreInvalidFiles) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  EXPECT_THROW(Document::parse(deep), InvalidFileError);

  HtmlLimits limits;
  limits.max_depth = 5;  // html > body > div > div > div
  EXPECT_NO_THROW(Document::parse("<div><div><div>x</div></div></div>", limits));
  EXPECT_THROW(Document::parse("<div><div><div><div>x</div></div></div></div>", limits),
               InvalidFileError);

  limits = HtmlLimits{};
  limits.max_input_bytes = 16;
  EXPECT_NO_THROW(Document::parse("<p>sixteen b</p>", limits));
  EXPECT_THROW(Document::parse("<p>seventeen b</p>", limits), InvalidFileError);
}

}  // namespace
}  // namespace vorn_tessary::html
