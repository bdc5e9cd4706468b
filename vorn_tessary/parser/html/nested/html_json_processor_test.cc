#include "vorn_tessary/parser/html/nested/html_json_processor.h"

#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/parser/html/nested/html_nested_parser.h"

namespace vorn_tessary::parser::html {
namespace {

Json page_metadata(const Json& extra = Json::object()) {
  Json md = {{"source", "https://example.com/docs"},
             {"source_type", "html"},
             {"loaded_datetime", "2026-01-01 00:00:00"}};
  if (extra.is_object()) md.update(extra);
  return md;
}

Json text(const std::string& s) { return {{"tag", "text"}, {"content", s}}; }
// An element node; a string content makes a text leaf of any tag.
Json node(const std::string& tag, std::vector<Json> content, const Json& extra = Json::object()) {
  Json n = {{"tag", tag}};
  n.update(extra);
  n["class"] = nullptr;
  n["content"] = Json(std::move(content));
  return n;
}
Json leaf(const std::string& tag, const std::string& content) {
  return {{"tag", tag}, {"class", nullptr}, {"content", content}};
}
using Grid = std::vector<std::vector<std::string>>;
Json table_node(const Grid& grid, std::vector<std::string> row_types, std::vector<int> widths) {
  Json record = Json::object();
  record["table_meta"] = Json::object();
  record["table_meta"]["table_row_type"] = Json(std::move(row_types));
  record["table_meta"]["max_char_count_per_column"] = Json(std::move(widths));
  record["table_content"] = Json(grid);
  Json n = {{"tag", "table"}};
  n["content"] = Json::array();
  n["content"].push_back(std::move(record));
  n["class"] = nullptr;
  return n;
}

// The page's root nodes, the first carrying the page metadata.
Json page(Json roots, const Json& metadata = page_metadata()) {
  roots[0]["metadata"] = metadata;
  return roots;
}

// Group ids are random: each distinct id becomes "g1", "g2", ... in order of
// first appearance.
Json with_stable_group_ids(Json elements) {
  std::map<std::string, std::string> names;
  for (Json& e : elements) {
    auto it = e["metadata"].find("group_id");
    if (it == e["metadata"].end()) continue;
    for (Json& id : *it) {
      std::string& name = names[id.get<std::string>()];
      if (name.empty()) name = "g" + std::to_string(names.size());
      id = name;
    }
  }
  return elements;
}

Json expected(const std::string& text, const std::string& structure, Json walk_keys) {
  Json md = page_metadata({{"title", "Docs"}});
  md.update(walk_keys);
  return {{"text", text}, {"structure", structure}, {"metadata", md}};
}

TEST(HTMLJsonProcessor, EightElementPage) {
  Json roots = page(
      Json::array({node("h1", {text("Intro")}),
                   node("p", {text("Hello"), node("b", {text("bold")}), text("world")}),
                   node("ul", {node("li", {text("One")}),
                               node("li", {text("Two"), node("a", {text("link")}, {{"href", "/x"}})})})}),
      page_metadata({{"title", "Docs"}}));
  Json out = with_stable_group_ids(HTMLNestedParser().parse(roots, Json::object()));
  const Json ul = {{"list_type", {"ul"}}, {"group_id", {"g2"}}};
  Json want = Json::array({
      expected("Docs", "title", {{"element_id", 1}}),
      expected("Intro", "heading 1", {{"element_id", 2}}),
      expected("Hello", "paragraph", {{"group_id", {"g1"}}, {"element_id", 3}}),
      expected("bold", "paragraph",
               {{"group_id", {"g1"}}, {"formats", {"b"}}, {"parent_id", 3}, {"element_id", 4}}),
      expected("world", "paragraph", {{"group_id", {"g1"}}, {"parent_id", 4}, {"element_id", 5}}),
      expected("- One", "paragraph",
               {{"list_type", {"ul"}},
                {"group_id", {"g2"}},
                {"index", {1}},
                {"is_list_first_item", true},
                {"element_id", 6}}),
      expected("- Two", "paragraph",
               {{"list_type", {"ul"}},
                {"group_id", {"g2"}},
                {"index", {2}},
                {"is_list_first_item", true},
                {"element_id", 7}}),
      expected("[link](/x)", "paragraph",
               {{"list_type", {"ul"}},
                {"group_id", {"g2"}},
                {"index", {2}},
                {"link", "/x"},
                {"parent_id", 7},
                {"element_id", 8}}),
  });
  EXPECT_EQ(out, want);
  // Key order matters to callers: compare the dumps too.
  EXPECT_EQ(out.dump(), want.dump());
}

TEST(HTMLJsonProcessor, LineBreaksAndNesting) {
  Json roots = page(Json::array(
      {leaf("br", "\n"), node("p", {text("a"), leaf("br", "\n"), leaf("br", "\n"), text("b")}),
       node("ol",
            {node("li", {text("x"), leaf("br", "\n"), text("y"), node("ul", {node("li", {text("in")})})})}),
       node("header", {node("h2", {node("em", {node("strong", {text("t")})})})})}));
  Json out = with_stable_group_ids(HTMLNestedParser().parse(roots, Json::object()));
  ASSERT_EQ(out.size(), 7u);        // no title in the metadata
  EXPECT_EQ(out[0]["text"], "\n");  // a root line break is a text leaf
  EXPECT_EQ(out[0]["metadata"]["element_id"], 1);
  // After a line break outside a list: the paragraph's group id is gone and
  // the piece continues nothing.
  EXPECT_EQ(out[2]["text"], "b");
  EXPECT_EQ(out[2]["metadata"]["group_id"], Json::array());
  EXPECT_FALSE(out[2]["metadata"].contains("parent_id"));
  // Inside a list item: a new line continuing the piece before it.
  EXPECT_EQ(out[3]["text"], "1. x");
  EXPECT_EQ(out[4]["text"], "\ny");
  EXPECT_EQ(out[4]["metadata"]["parent_id"], 4);
  EXPECT_EQ(out[5]["text"], "    - in");
  EXPECT_EQ(out[5]["metadata"]["index"], Json::array({1, 1}));
  EXPECT_EQ(out[5]["metadata"]["list_type"], Json::array({"ol", "ul"}));
  EXPECT_EQ(out[5]["metadata"]["parent_id"], 5);
  EXPECT_EQ(out[6]["structure"], "header");  // the outermost tag with a structure
  EXPECT_EQ(out[6]["metadata"]["formats"], Json::array({"em", "strong"}));
  EXPECT_EQ(out[6]["text"], "t");
}

TEST(HTMLJsonProcessor, MediaLinkAndListSteps) {
  struct Case {
    Json node;
    Json walk_keys;
    std::string text;
    std::string structure;
  };
  const Json ol2 = {{"index", {2}}, {"list_type", {"ol"}}, {"is_list_first_item", true}};
  const Case cases[] = {
      {{{"tag", "img"}, {"alt", "Logo"}, {"src", "a.png"}}, {}, "[alt Logo](a.png)", "image"},
      {{{"tag", "img"}, {"src", "a.png"}}, {}, "(a.png)", "image"},
      {{{"tag", "iframe"}}, {}, "(unknown source)", "paragraph"},
      {{{"tag", "embed"}, {"src", "e"}, {"alt", ""}}, {}, "[alt ](e)", "paragraph"},
      // A drawing's source is its markup; an "alt" entry, even an empty one,
      // goes in front, and a "src" beside the markup is never read.
      {{{"tag", "svg"}, {"content", "<svg/>"}}, {}, "(<svg/>)", "image"},
      {{{"tag", "svg"}, {"alt", "Chart"}, {"src", "s.png"}, {"content", "<svg/>"}},
       {},
       "[alt Chart](<svg/>)",
       "image"},
      {{{"tag", "svg"}, {"alt", ""}, {"content", "<svg/>"}}, {}, "[alt ](<svg/>)", "image"},
      {{{"tag", "svg"}, {"alt", "Chart"}, {"content", "<svg/>"}},
       {{"link", "/c"}},
       "[[alt Chart](<svg/>)](/c)",
       "image"},
      {{{"tag", "video"}, {"src", "own"}, {"content", Json::array({Json::object()})}},
       {},
       "(unknown source)",
       "video"},
      {{{"tag", "audio"}, {"src", "a.mp3"}}, {}, "(a.mp3)", "audio"},
      {{{"tag", "img"}, {"alt", "Logo"}, {"src", "a.png"}},
       {{"link", "/start"}, {"index", {2}}, {"list_type", {"ol"}}, {"is_list_first_item", true}},
       "2. [[alt Logo](a.png)](/start)",
       "image"},
      {{{"tag", "img"}, {"src", "t"}},
       {{"index", {1, 4, 2}}, {"list_type", {"ul", "ul", "ol"}}, {"is_list_first_item", true}},
       "        2. (t)",
       "image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node.dump());
    NestedElement data{"", "heading 1", model::ElementMetadata::from_json(page_metadata(c.walk_keys))};
    HTMLJsonProcessor p;
    p.handle_media(model::PageNode::from_json(c.node), data);
    HTMLJsonProcessor::add_index(HTMLJsonProcessor::add_link(data));
    EXPECT_EQ(data.text, c.text);
    EXPECT_EQ(data.structure, c.structure);
  }
}

TEST(HTMLJsonProcessor, TableLayouts) {
  struct Case {
    Json table;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {table_node({{"Name", "Qty"}, {"Apple", "3"}}, {"header", "body"}, {5, 3}),
       {"| Name  | Qty |\n|-------|-----|\n| Apple | 3   |\n"}},
      {table_node({{"a", "bb"}, {"ccc", "d"}}, {"body", "body"}, {3, 2}),
       {"| Data 1 | Data 2 |\n|--------|--------|\n| a      | bb     |\n| ccc    | d      |\n"}},
      {table_node({{"Item", "Cost"}, {"Total", "9"}, {"Tea", "4"}, {"Jam", "5"}},
                  {"header", "footer", "body", "body"}, {5, 4}),
       {"| Item  | Cost |\n|-------|------|\n| Tea   | 4    |\n| Jam   | 5    |\n| Total | 9    |\n"}},
      {table_node({{"A", "B"}, {"1", "2"}, {"Sum", "3"}, {"C", "D"}, {"4", "5"}},
                  {"header", "body", "footer", "header", "body"}, {3, 1}),
       {"| A   | B |\n|-----|---|\n| 1   | 2 |\n| Sum | 3 |\n",
        "| C   | D |\n|-----|---|\n| 4   | 5 |\n| Sum | 3 |\n"}},
      // Header rows only: no rule. No rows: one empty part.
      {table_node({{"h", "i"}, {"j", "k"}}, {"header", "header"}, {1, 1}), {"| h | i |\n| j | k |\n"}},
      {table_node({}, {}, {}), {""}},
      // A cell longer than its column is written whole; widths count code points.
      {table_node({{"é", "toolong"}}, {"header"}, {2, 3}), {"| é  | toolong |\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table.dump());
    Json out = HTMLNestedParser().parse(page(Json::array({c.table})), Json::object());
    ASSERT_EQ(out.size(), c.parts.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i]["text"], c.parts[i]);
      EXPECT_EQ(out[i]["structure"], "table");
      EXPECT_EQ(out[i]["metadata"]["element_id"], static_cast<int>(i + 1));
    }
  }
  EXPECT_EQ(HTMLJsonProcessor::print_row(Json::array({"a", "bb", "c"}), nullptr), "| a | bb | c |\n");
}

TEST(HTMLJsonProcessor, TableWithoutGridIsSkippedAndThePageGoesOn) {
  // The record the table builder stores when it could not build the grid.
  Json failed = {
      {"tag", "table"},
      {"content", Json::array({{{"table_meta", Json::object()}, {"table_content", Json::array()}}})},
      {"class", nullptr}};
  Json roots = page(Json::array({node("p", {text("before")}), failed, node("p", {text("after")})}));
  Json out = HTMLNestedParser().parse(roots, Json::object());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["text"], "before");
  EXPECT_EQ(out[1]["text"], "after");
  EXPECT_EQ(out[1]["metadata"]["element_id"], 2);
}

TEST(HTMLJsonProcessor, MalformedPagesGiveNothingOrTheSourceError) {
  // A node without "tag", a content that is no list, a table without its
  // row types: the page is logged and answered with nothing.
  const Json bad_pages[] = {
      page(Json::array({node("p", {text("ok")}), Json{{"content", "no tag"}}})),
      page(Json::array({Json{{"tag", "div"}, {"content", 5}}})),
      page(Json::array({Json{{"tag", "svg"}, {"alt", "no markup"}}})),
      page(Json::array({Json{{"tag", "table"}, {"content", Json::array({{{"table_meta", {{"x", 1}}}}})}}})),
      // An item's first piece under an empty list of list types.
      page(Json::array({node("li", {text("x")})}),
           page_metadata({{"index", {1}}, {"list_type", Json::array()}}))};
  for (const Json& bad : bad_pages) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(HTMLNestedParser().parse(bad, Json::object()), Json::array());
  }
  // The source of a failed page cannot be read: that error reaches the
  // caller as any parser's unexpected error, naming the parser.
  for (const Json& unreadable : {Json::array(), Json::array({text("x")}), Json(5)}) {
    SCOPED_TRACE(unreadable.dump());
    try {
      HTMLNestedParser().parse(unreadable, Json::object());
      ADD_FAILURE() << "parsed";
    } catch (const UnexpectedError& e) {
      EXPECT_EQ(e.component(), "HTMLNestedParser");
    }
  }
}

TEST(HTMLJsonProcessor, InterruptsReachTheCaller) {
  // One wide paragraph inside one root: the interrupt is seen inside the
  // walk and reaches the caller instead of becoming an empty page.
  std::vector<Json> pieces(5000, text("w"));
  const Json roots = page(Json::array({node("div", {node("p", pieces)})}));
  auto op = std::make_shared<Interruption>();
  InterruptionScope scope(op);
  EXPECT_EQ(HTMLNestedParser().parse(roots, Json::object()).size(), 5000u);
  op->interrupt(std::make_exception_ptr(Interrupted()));
  EXPECT_THROW(HTMLNestedParser().parse(roots, Json::object()), Interrupted);
}

TEST(NestedElement, ToElementCopiesAndNumbers) {
  NestedElement record{"", "",
                       model::ElementMetadata::from_json(page_metadata({{"element_id", 9}, {"l", {1}}}))};
  model::Element a = record.to_element();
  EXPECT_EQ(a.metadata->get("element_id"), 0);
  record.element_id = 4;
  model::Element b = record.to_element();
  EXPECT_EQ(b.metadata->get("element_id"), 4);
  b.metadata->set("l", Json::array({2}));
  EXPECT_EQ(a.metadata->get("l"), Json::array({1}));
  EXPECT_EQ(record.metadata.get("element_id"), 9);
  EXPECT_EQ(b.text, "");
  EXPECT_EQ(b.structure, "");
}

}  // namespace
}  // namespace vorn_tessary::parser::html
