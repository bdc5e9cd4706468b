/*
 * Tests the flat loader from an HTML string to the finished element list, and the SVG renderer
 * behind it. load wraps a body in a page, runs load_flat_body with the default removal filter and
 * a fixed head, and renames random media ids so that results can be compared literally. texts and
 * chains extract the two columns that the table-driven cases check. The interrupt test builds its
 * own FlatPage, because it counts the filter calls. The drawing tests need the renderer extra to
 * be loadable.
 */
#include "vorn_tessary/loader/html/flat/html_flat_loader.h"

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/loader/html/flat/html_flat_base_handler.h"
#include "vorn_tessary/loader/html/utils/removed_components.h"

namespace vorn_tessary::loader::html {
namespace {

const RemovedComponents kDefaultFilter;
// Relative links in the tests resolve against "source", not against the name given to the
// response: i.png becomes a file under /a/. The order of the keys counts too, since some tests
// compare dumped text.
const Json kSource = {{"source", "https://example.com/a/page.html"},
                      {"source_type", "html"},
                      {"loaded_datetime", "2026-01-01 00:00:00"}};

// Media ids are random: each becomes "m1", "m2", ... in order of first
// appearance, in texts and in media items alike.
Json with_stable_media_ids(Json elements) {
  std::map<std::string, std::string> names;
  auto name_of = [&](const std::string& id) {
    // operator[] inserts the empty entry first, so size() already includes it and the first id
    // becomes "m1", not "m0".
    std::string& name = names[id];
    if (name.empty()) name = "m" + std::to_string(names.size());
    return name;
  };
  // All ids are collected before any text is rewritten, because a merged element can quote an
  // image that comes after it in the list.
  for (Json& e : elements) {
    auto media = e["metadata"].find("media");
    if (media == e["metadata"].end()) continue;
    for (Json& item : *media) item["media_id"] = name_of(item["media_id"].get<std::string>());
  }
  for (Json& e : elements) {
    std::string text = e["text"].get<std::string>();
    for (const auto& [id, name] : names) {
      // The search resumes where the short name was just written, so it ends only if that name
      // does not contain the id it replaced.
      for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at)) {
        text.replace(at, id.size(), name);
      }
    }
    e["text"] = text;
  }
  return elements;
}

// Calls load_flat_body directly, so no title element appears and `head` takes the place of
// metadata read from the page head.
Json load(const std::string& body, const Json& head = kSource) {
  std::string text = "<html><head></head><body>" + body + "</body></html>";
  vorn_tessary::html::HtmlResponse response("page.html", text);
  FlatPage page(model::ElementMetadata::from_json(head),
                [](const std::string& tag, const std::optional<std::string>& cls) {
                  return RemovedComponents::is_removed_component(tag, cls, &kDefaultFilter);
                });
  return with_stable_media_ids(model::Element::to_list_dict(load_flat_body(response, page)));
}

std::vector<std::string> texts(const Json& elements) {
  std::vector<std::string> out;
  for (const Json& e : elements) out.push_back(e["text"].get<std::string>());
  return out;
}

using Chains = std::vector<std::vector<std::string>>;
Chains chains(const Json& elements) {
  Chains out;
  for (const Json& e : elements) {
    // An element without a chain gives an empty entry, which keeps the positions in line with
    // those of texts.
    out.push_back(e["metadata"].value("html_tags", std::vector<std::string>{}));
  }
  return out;
}

TEST(HTMLFlatLoader, OnePageRoad) {
  Json out = load(R"(<p>See <a href="docs.html">docs</a><img src="i.png"></p>)");
  ASSERT_EQ(out.size(), 2u);
  const Json media = {{"media_id", "m1"},
                      {"media_type", "image"},
                      {"media_content", "https://example.com/a/i.png"},
                      {"media_content_type", "url"}};
  // The keys stand in the order in which merging meets them: the link brings href and html_tags,
  // then the image adds media and alternate_text. The combined chain of "a" and "img" is replaced
  // by "p" before "body" goes in front.
  Json paragraph = kSource;
  paragraph["href"] = "https://example.com/a/docs.html";
  paragraph["html_tags"] = {"body", "p"};
  paragraph["media"] = Json::array({media});
  paragraph["alternate_text"] = "";
  EXPECT_EQ(out[0], Json({{"text", "See [docs](https://example.com/a/docs.html) [m1]"},
                          {"structure", "uncategorized"},
                          {"metadata", paragraph}}));
  EXPECT_EQ(out[0]["metadata"].dump(), paragraph.dump());  // key order
  Json image = kSource;
  // The image also survives as an element of its own. handle_block put "p" before "img", and
  // handle_other_tag put "body" before both.
  image["html_tags"] = {"body", "p", "img"};
  image["media"] = Json::array({media});
  image["alternate_text"] = "";
  EXPECT_EQ(out[1], Json({{"text", "[m1]"}, {"structure", "uncategorized"}, {"metadata", image}}));
}

TEST(HTMLFlatLoader, HeadKeysComeFirstAndEveryElementOwnsItsMetadata) {
  Json head = kSource;
  head["description"] = "d";
  head["html_tags"] = {"from", "caller"};
  Json out = load("<div><a href='x'>a</a><br></div>", head);
  ASSERT_EQ(out.size(), 2u);
  // html_tags keeps the place it has in the head, ahead of href, although handle_a sets href
  // first. Its value is the link's own chain and not the caller's.
  EXPECT_EQ(out[0]["metadata"].dump(), R"({"source":"https://example.com/a/page.html","source_type":"html",)"
                                       R"("loaded_datetime":"2026-01-01 00:00:00","description":"d",)"
                                       R"("html_tags":["body","div","a"],"href":"https://example.com/a/x"})");
  // A line break keeps the chain it was given, the caller's, with the
  // enclosing tags in front.
  EXPECT_EQ(out[1]["metadata"]["html_tags"], Json::array({"body", "div", "from", "caller"}));
}

TEST(HTMLFlatLoader, LeavesAndChains) {
  struct Case {
    std::string body;
    std::vector<std::string> texts;
    Chains chains;
  };
  // Inline tags such as span do not merge, so "a", "b" and "c" stay three elements. A placeholder
  // beats a value, and two empty ones give nothing. The last video yields nothing because its
  // first child, the track, has no type; the video before it fails because its source has none. An
  // img without a source is dropped even when it has an alt text. h7 is no heading and is treated
  // as a plain wrapper.
  const Case cases[] = {
      {"a<span>b</span>c", {"a", "b", "c"}, {{"body"}, {"body", "span"}, {"body"}}},
      {"<div><span>x</span></div>", {"x"}, {{"body", "div", "span"}}},
      {"  \n\t ", {}, {}},
      {"<div>Hello\n   world</div><br>", {"Hello world", "\n"}, {{"body", "div"}, {"body"}}},
      {R"(<input placeholder="Search" value="x"><input value=" Go "><input placeholder="" value="">)",
       {"Search", " Go "},
       {{"body", "input"}, {"body", "input"}}},
      {R"(<iframe src="/f"></iframe><embed src="//cdn/e"><iframe src=""></iframe>)",
       {"(https://example.com/f)", "(//cdn/e)"},
       {{"body", "iframe"}, {"body", "embed"}}},
      {R"(<video src="v.mp4"><source src="s.mp4" type="video/mp4"></video>)",
       {"https://example.com/a/v.mp4"},
       {{"body", "video"}}},
      {R"(<audio><source src="s.mp3" type="audio/mpeg"></audio><video><source src="x.mp4"></video>)",
       {"https://example.com/a/s.mp3"},
       {{"body", "audio"}}},
      {R"(<video><track src="t.vtt"><source src="s.mp4" type="video/mp4"></video>)", {}, {}},
      {R"(<img alt="logo"><img src="">)", {}, {}},
      {"<script>var x = 1;</script><style>p {}</style><p>kept</p>", {"kept"}, {{"body", "p"}}},
      {"<h3>Head</h3><section><h7>x</h7></section>",
       {"Head", "x"},
       {{"body", "h3"}, {"body", "section", "h7"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Json out = load(c.body);
    EXPECT_EQ(texts(out), c.texts);
    EXPECT_EQ(chains(out), c.chains);
  }
}

TEST(HTMLFlatLoader, LinksAndImages) {
  struct Case {
    std::string body;
    std::vector<std::string> texts;
    Chains chains;
  };
  // A link without href points to the page itself. A link or paragraph holding nothing but images
  // gives way to those images, while text beside an image keeps both the merged element and the
  // image. A list item has no such shortcut, so a lone image still prints as "- [m1]" and then
  // follows as its own element.
  const Case cases[] = {
      {R"(<a href="../x">Home</a>)", {"[Home](https://example.com/x)"}, {{"body", "a"}}},
      {R"(<a>Home</a>)", {"[Home](https://example.com/a/page.html)"}, {{"body", "a"}}},
      {R"(<a href="/x"><img src="i.png"></a>)", {"[m1]"}, {{"body", "a", "img"}}},
      {R"(<a href="/x">Click<img src="i.png"></a>)",
       {"[Click [m1]](https://example.com/x)", "[m1]"},
       {{"body", "a"}, {"body", "a", "img"}}},
      // Link text beside an image stays: the paragraph is not all media.
      {R"(<p><a href="/x">Click<img src="i.png"></a></p>)",
       {"[Click [m1]](https://example.com/x)", "[m1]"},
       {{"body", "p"}, {"body", "p", "a", "img"}}},
      {R"(<p><img src="1.png"><img src="2.png"></p>)",
       {"[m1]", "[m2]"},
       {{"body", "p", "img"}, {"body", "p", "img"}}},
      {R"(<ul><li><img src="i.png"></li></ul>)",
       {"- [m1]", "[m1]"},
       {{"body", "ul"}, {"body", "ul", "li", "img"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Json out = load(c.body);
    EXPECT_EQ(texts(out), c.texts);
    EXPECT_EQ(chains(out), c.chains);
  }
  Json out = load(R"(<a href="/x">Click<img src="i.png" alt="A"></a>)");
  EXPECT_EQ(out[0]["metadata"]["href"], "https://example.com/x");
  // The link's href is copied onto the images inside it, so an image keeps its target even when
  // the link element is dropped.
  EXPECT_EQ(out[1]["metadata"]["href"], "https://example.com/x");
  EXPECT_EQ(out[1]["metadata"]["alternate_text"], "A");
  EXPECT_EQ(out[0]["metadata"]["media"], out[1]["metadata"]["media"]);
}

TEST(HTMLFlatLoader, Lists) {
  struct Case {
    std::string body;
    std::string text;
  };
  // Eleven items cross from one-digit to two-digit numbers: continuation lines are indented by
  // three spaces up to "9." and by four from "10." on.
  std::string eleven = "<ol>";
  for (int i = 1; i <= 11; ++i) eleven += "<li>" + std::to_string(i) + "<br>more</li>";
  eleven += "</ol>";
  // In the nested cases the space before the line break is the separator written after "Item"; the
  // inner list then starts on a new line. An empty list still gives one element, with empty text.
  const Case cases[] = {
      {"<ul><li>A</li><li>B</li></ul>", "- A\n- B"},
      {"<ol><li>A</li><li>B</li></ol>", "1. A\n2. B"},
      {"<ol><li>A<br>B</li></ol>", "1. A\n   B"},
      {"<ul><li>A<br>B</li></ul>", "- A\n  B"},
      {"<ul><li>Item<ul><li>a</li><li>b</li></ul></li></ul>", "- Item \n  - a\n  - b"},
      {"<ol><li>Item<ol><li>a</li></ol></li></ol>", "1. Item \n   1. a"},
      {"<ul></ul>", ""},
      {eleven,
       "1. 1\n   more\n2. 2\n   more\n3. 3\n   more\n4. 4\n   more\n5. 5\n   more\n6. 6\n   more\n"
       "7. 7\n   more\n8. 8\n   more\n9. 9\n   more\n10. 10\n    more\n11. 11\n    more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Json out = load(c.body);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["text"], c.text);
  }
  Json links = load(R"(<ul><li><a href="/1">a</a></li><li><a href="/2">b</a></li></ul>)");
  // Two plain values under one key combine into a list of both; with a single link, href would
  // stay a string.
  EXPECT_EQ(links[0]["metadata"]["href"], Json::array({"https://example.com/1", "https://example.com/2"}));
}

TEST(HTMLFlatLoader, Tables) {
  struct Case {
    std::string body;
    std::vector<std::string> texts;
  };
  // A table without header cells gets the names "Data 1", "Data 2" and so on. The caption lies
  // outside the rows and therefore follows the table. With rowspan="x" no grid can be built, so
  // the table yields no element, but the paragraph after it is still loaded.
  const Case cases[] = {
      {"<table><thead><tr><th>Name</th><th>Qty</th></tr></thead>"
       "<tbody><tr><td>Apple</td><td>3</td></tr><tr><td>Pear</td><td>10</td></tr></tbody></table>",
       {"| Name   |   Qty |\n|:-------|------:|\n| Apple  |     3 |\n| Pear   |    10 |"}},
      {"<table><tr><td>a</td><td>b</td></tr></table>",
       {"| Data 1   | Data 2   |\n|:---------|:---------|\n| a        | b        |"}},
      {"<table><caption>Cap</caption><tr><td>x</td></tr></table>",
       {"| Data 1   |\n|:---------|\n| x        |", "Cap"}},
      {R"(<table><tr><td rowspan="x">a</td></tr></table><p>after</p>)", {"after"}},
      {"<table></table>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Json out = load(c.body);
    EXPECT_EQ(texts(out), c.texts);
  }
  // A header row after a data row starts a new grid, so this one table gives two elements, each
  // with its own raw_table.
  Json out =
      load("<table><tr><th>H</th></tr><tr><td>1</td></tr><tr><th>K</th></tr><tr><td>2</td></tr></table>");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["metadata"]["raw_table"], Json::array({{"H"}, {"1"}}));
  EXPECT_EQ(out[1]["metadata"]["raw_table"], Json::array({{"K"}, {"2"}}));
  EXPECT_EQ(out[1]["structure"], "table");
  EXPECT_EQ(out[1]["metadata"]["html_tags"], Json::array({"body", "table"}));
  // row_item carries the cells from a row to its table and must not show up on the table itself.
  EXPECT_FALSE(out[1]["metadata"].contains("row_item"));

  Json image = load(R"(<table><tr><th>Pic</th></tr><tr><td><img src="i.png"></td></tr></table>)");
  ASSERT_EQ(image.size(), 2u);
  EXPECT_EQ(image[1]["text"], "[m1]");
  // The table lists the image quoted in its cell as its own media, and the image element comes
  // right after it.
  EXPECT_EQ(image[0]["metadata"]["media"][0]["media_id"], "m1");
}

// The unclosed divs nest 5000 levels deep, which is past the HTML layer's depth limit and has to
// surface as InvalidFileError.
TEST(HTMLFlatLoader, DeepPagesFailCleanly) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "<div>";
  EXPECT_THROW(load(deep + "x"), InvalidFileError);
}

TEST(HTMLFlatLoader, AnInterruptStopsTheWalk) {
  std::string body;
  // Enough siblings that much of the walk is still ahead when the filter's 3000th call raises the
  // interrupt.
  for (int i = 0; i < 20000; ++i) body += "<span>w</span>";
  const std::string text = "<html><body>" + body + "</body></html>";
  vorn_tessary::html::HtmlResponse response("page.html", text);
  auto op = std::make_shared<Interruption>();
  InterruptionScope scope(op);
  int asked = 0, asked_after = 0;
  FlatPage page(model::ElementMetadata::from_json(kSource),
                [&](const std::string&, const std::optional<std::string>&) {
                  if (++asked == 3000) op->interrupt(std::make_exception_ptr(Interrupted()));
                  if (asked > 3000) ++asked_after;
                  return false;
                });
  EXPECT_THROW(load_flat_body(response, page), Interrupted);
  // The walk need not stop at once, but it may ask the filter at most 1024 more times before it
  // throws.
  EXPECT_LE(asked_after, 1024);
}

}  // namespace
}  // namespace vorn_tessary::loader::html

namespace vorn_tessary::loader::html {
namespace {

TEST(SvgRendering, RendersUnderThePixelBudgetWithNothingFromOutside) {
  // Asserted rather than expected, because without the renderer the calls below throw
  // MissingDependencyError and say nothing about rendering.
  ASSERT_TRUE(svg_renderer_available());
  const std::string png = svg_to_png(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="20" height="10" fill="red"/></svg>)");
  // The first eight bytes of a PNG file are its fixed signature.
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // An oversized drawing, a local file, two network references and broken markup. Each has to end
  // in ValueError, the type handle_svg catches in order to skip a drawing.
  const std::string refused[] = {
      // 40 GB of pixels asked for.
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000"><rect width="1" height="1"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10"><image xlink:href="file:///etc/passwd" width="10" height="10"/></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><image href="http://127.0.0.1:9/x.png" width="10" height="10"/></svg>)",
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect style="fill: url(http://127.0.0.1/p.svg#g)" width="5" height="5"/></svg>)svg",
      "<svg><unclosed",
  };
  for (const std::string& svg : refused) {
    SCOPED_TRACE(svg);
    EXPECT_THROW(svg_to_png(svg), ValueError);
  }
  // Fragment references and data: URLs stay inside the drawing.
  EXPECT_NO_THROW(svg_to_png(
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 8 8"><defs><rect id="r" width="4" height="4"/></defs><use xlink:href="#r"/></svg>)"));
}

TEST(SvgRendering, DrawingsBecomeImageElements) {
  Json out = load(
      R"(<p><svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><circle r="2" cx="2" cy="2"/></svg></p>)"
      R"(<svg width="100000" height="100000"></svg>)");
  // The second drawing exceeds the pixel budget and is skipped, so one element remains.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["text"], "[m1]");
  EXPECT_EQ(out[0]["metadata"]["html_tags"], Json::array({"body", "p", "svg"}));
  const Json& media = out[0]["metadata"]["media"][0];
  EXPECT_EQ(media["media_content_type"], "base64");
  EXPECT_EQ(media["media_content"].get<std::string>().substr(0, 11), "iVBORw0KGgo");  // PNG signature
  EXPECT_FALSE(out[0]["metadata"].contains("alternate_text"));
}

TEST(SvgRendering, AltTextComesFromImagesOnly) {
  // An alt attribute on a drawing is part of its markup, never its
  // alternate text; link text beside a drawing stays, as beside an image.
  Json out = load(R"(<p><a href="/x">Chart <svg xmlns="http://www.w3.org/2000/svg" alt="sales" width="4" )"
                  R"(height="4"/><img src="i.png" alt="logo"></a></p>)");
  // The link text quotes the drawing and the image in document order, and both follow as elements
  // in that same order.
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{"[Chart [m1] [m2]](https://example.com/x)", "[m1]", "[m2]"}));
  EXPECT_FALSE(out[1]["metadata"].contains("alternate_text"));
  EXPECT_EQ(out[2]["metadata"]["alternate_text"], "logo");
}

}  // namespace
}  // namespace vorn_tessary::loader::html
