/*
 * Runs the loader from a file on disk to the finished elements. Small helpers build documents as
 * JSON from the inside out (text run, paragraph, section, whole document), and load_doc writes the
 * result to a temporary file and loads it. The tests then compare element texts, structures and
 * metadata, mostly from tables of named cases, so a new case is usually one more row. The log
 * sink, the URL guard and the host overrides are global state; the Warnings and GuardDefaults
 * objects reset them when they leave scope.
 */
#include "vorn_tessary/loader/google/google_docs_json_loader.h"

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/scripted_lm_server.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/testing/temp_dir.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/url_guard.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary::loader::google {
namespace {

using vorn_testing::ScriptedAnswer;
using vorn_testing::ScriptedLMServer;

// Binary mode keeps the bytes as given, which the byte-order mark and bad UTF-8 cases depend on.
// The stream is a temporary, so it is flushed and closed at the end of its statement, before a
// loader opens the path. A second call with the same name replaces the file.
std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = vorn_testing::temp_dir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Each call overwrites the same "doc.json", so a document has to be loaded before the next is
// written. Malformed input cannot be held in a Json value; tests that need it pass raw bytes to
// write_file instead. Without `limits` the defaults of ImageFetchLimits apply.
model::ElementList load_doc(const Json& doc, ImageFetchLimits limits = {}) {
  return GoogleDocsJSONLoader(limits).load(write_file("doc.json", doc.dump()), nullptr, Json::object());
}

// Comparing the whole list at once checks count, order and text together, and a mismatch prints
// both lists.
std::vector<std::string> texts(const model::ElementList& els) {
  std::vector<std::string> out;
  for (const model::Element& e : els) out.push_back(e.text);
  return out;
}

// Adds no newline of its own: a case that wants the paragraph's closing "\n" puts it in `content`.
// A link goes into `style` as {"link": {...}}.
Json run(const std::string& content, Json style = Json::object()) {
  return {{"textRun", {{"content", content}, {"textStyle", std::move(style)}}}};
}

// Braced lists of one value would copy the value rather than make a list,
// hence vectors for the lists the fixtures build.
Json paragraph(std::vector<Json> elements, Json extra = Json::object()) {
  Json p = {{"elements", std::move(elements)}};
  // The extra keys land beside "elements", which is where "bullet", "paragraphStyle" and
  // "positionedObjectIds" belong.
  for (auto& [k, v] : extra.items()) p[k] = v;
  return {{"paragraph", std::move(p)}};
}

// The newline plays the paragraph's closing one, which the loader drops: line("Body") comes back
// as "Body".
Json line(const std::string& s) { return paragraph(Json::array({run(s + "\n")})); }

// The same {"content": [...]} shape serves bodies, headers, footers, footnotes and tables of
// contents.
Json section(std::vector<Json> content) { return {{"content", std::move(content)}}; }

// Records the warnings of the loader's logger while alive.
struct Warnings {
  // Messages with their arguments filled in, in the order they were logged.
  std::vector<std::string> lines;
  Warnings() {
    // The first callback lets every record through and the second does the filtering. The second
    // captures `this`, so the object has to stay where it is for as long as the sink is set.
    vorn_core::LoggerManager::set_sink({[](const std::string&, int) { return true; },
                                        [this](const vorn_core::LogRecord& r) {
                                          // Records of other loggers or levels are dropped, so the
                                          // tests can compare exact warning counts.
                                          if (r.logger == kLoggerName && r.level == vorn_core::kWarning) {
                                            lines.push_back(vorn_core::percent_format(r.format, r.args));
                                          }
                                        }});
  }
  // Installs an empty sink, not the one that was set before. Two recorders must therefore not
  // overlap; the image test gives each its own scope.
  ~Warnings() { vorn_core::LoggerManager::set_sink({}); }
};

// Tab A carries all three header and footer variants and the nested tabs A1 and A1a; tab B has
// content only in its child. The expected order is A's headers, body and footers, then A1, A1a and
// the child of B.
TEST(GoogleDocsJSONLoader, WalksTabsDepthFirstWithHeadersBodyAndFootersInTheirOrder) {
  const Json style = {{"defaultHeaderId", "h1"},          {"defaultFooterId", "f1"},
                      {"firstPageHeaderId", "h2"},        {"firstPageFooterId", "f2"},
                      {"evenPageHeaderId", "h3"},         {"evenPageFooterId", "f3"},
                      {"useFirstPageHeaderFooter", true}, {"useEvenPageHeaderFooter", true}};
  // The section break and the unknown entry yield no element and no error, while the table of
  // contents is read through to the paragraph inside it.
  Json scope = {{"documentStyle", style},
                {"headers",
                 {{"h1", section({line("H default")})},
                  {"h2", section({line("H first")})},
                  {"h3", section({line("H even")})}}},
                {"footers",
                 {{"f1", section({line("F default")})},
                  {"f2", section({line("F first")})},
                  {"f3", section({line("F even")})}}},
                {"body", section({line("Body"),
                                  {{"sectionBreak", Json::object()}},
                                  {{"unknown", 1}},
                                  {{"tableOfContents", section({line("Toc entry")})}}})}};
  Json a1a = {{"tabProperties", {{"title", "A1a"}}}, {"documentTab", {{"body", section({line("in A1a")})}}}};
  // An empty title counts as none: the element of this tab must lack "tab_title" altogether.
  Json a1 = {{"tabProperties", {{"title", ""}}},
             {"documentTab", {{"body", section({line("in A1")})}}},
             {"childTabs", Json::array({a1a})}};
  Json a = {{"tabProperties", {{"title", "A"}}}, {"documentTab", scope}, {"childTabs", Json::array({a1})}};
  // B has no "documentTab", yet its child is still walked. The child has no title and must not
  // take over "B" from its parent.
  Json b = {{"tabProperties", {{"title", "B"}}},
            {"childTabs", Json::array({{{"documentTab", {{"body", section({line("in B1")})}}}}})}};
  // With tabs present the top-level body is ignored, so "never" must not turn up among the texts.
  Json doc = {{"title", "Doc"}, {"documentId", "d-1"}, {"tabs", {a, b}}, {"body", section({line("never")})}};

  const model::ElementList els = load_doc(doc);
  EXPECT_EQ(texts(els),
            (std::vector<std::string>{"H default", "H first", "H even", "Body", "Toc entry", "F default",
                                      "F first", "F even", "in A1", "in A1a", "in B1"}));
  struct Want {
    const char* structure;
    const char* variant;  // nullptr: none
    const char* tab;      // nullptr: none
  };
  // Parallel to the list of texts above: row i describes element i. The loop below runs to
  // els.size(), so a line added to the fixture needs an entry in both lists.
  const Want want[] = {{"header", "default", "A"},          {"header", "first_page", "A"},
                       {"header", "even_page", "A"},        {"uncategorized", nullptr, "A"},
                       {"uncategorized", nullptr, "A"},     {"footer", "default", "A"},
                       {"footer", "first_page", "A"},       {"footer", "even_page", "A"},
                       {"uncategorized", nullptr, nullptr}, {"uncategorized", nullptr, "A1a"},
                       {"uncategorized", nullptr, nullptr}};
  for (size_t i = 0; i < els.size(); ++i) {
    SCOPED_TRACE(els[i].text);
    const model::ElementMetadata& md = *els[i].metadata;
    EXPECT_EQ(els[i].structure, want[i].structure);
    EXPECT_EQ(md.get("source_type"), "google_docs");
    EXPECT_EQ(md.get("document_title"), "Doc");
    EXPECT_EQ(md.get("document_id"), "d-1");
    // Checks that the key is absent, not merely null, where no variant is expected.
    EXPECT_EQ(md.contains("section_variant"), want[i].variant != nullptr);
    if (want[i].variant) {
      EXPECT_EQ(md.get("section_variant"), want[i].variant);
    }
    EXPECT_EQ(md.contains("tab_title"), want[i].tab != nullptr);
    if (want[i].tab) {
      EXPECT_EQ(md.get("tab_title"), want[i].tab);
    }
  }
  // Key order: base fields, shared keys, then the element's own.
  Json keys = Json::array();
  // Held in a variable because items() refers to the value it was called on; a temporary inside
  // the loop header would be gone before the first pass.
  const Json dumped = els[0].metadata->dump();
  for (const auto& [k, v] : dumped.items()) keys.push_back(k);
  EXPECT_EQ(keys, Json({"source", "source_type", "loaded_datetime", "document_title", "document_id",
                        "tab_title", "section_variant", "named_style_type"}));
}

// A first or even page variant needs both its flag and its id, while the default header needs just
// an id that names an existing header. An id that leads nowhere is passed over and the body still
// loads.
TEST(GoogleDocsJSONLoader, EmitsFirstAndEvenPageVariantsOnlyWithTheirFlagAndId) {
  struct Case {
    const char* name;
    Json style;
    std::vector<std::string> want;
  };
  const Json headers = {{"h1", section({line("default")})}, {"h2", section({line("first")})}};
  const Case cases[] = {
      {"flag without id",
       {{"defaultHeaderId", "h1"}, {"useFirstPageHeaderFooter", true}},
       {"default", "body"}},
      {"id without flag", {{"defaultHeaderId", "h1"}, {"firstPageHeaderId", "h2"}}, {"default", "body"}},
      {"both", {{"firstPageHeaderId", "h2"}, {"useFirstPageHeaderFooter", true}}, {"first", "body"}},
      {"id naming no header", {{"defaultHeaderId", "nope"}}, {"body"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With "tabs" null the top level itself acts as the one scope, so style, headers and body are
    // read from there.
    Json doc = {{"documentStyle", c.style},
                {"headers", headers},
                {"body", section({line("body")})},
                {"tabs", nullptr}};
    EXPECT_EQ(texts(load_doc(doc)), c.want);
  }
}

TEST(GoogleDocsJSONLoader, ComposesParagraphTextFromRunsLinksChipsAndFootnotes) {
  // fn1 joins its two paragraphs with a newline, "A\nB", its empty person chip adding nothing. fn2
  // has just blanks and an empty table, so a reference to it disappears from the text.
  const Json footnotes = {
      {"fn1", section({line("A"), paragraph({run("B\n"), {{"person", Json::object()}}})})},
      {"fn2", section({line("  "), {{"table", Json::object()}}})},
      {"fn3", section({line("plain")})}};
  struct Case {
    const char* name;
    std::vector<Json> elements;
    std::optional<std::string> want;  // none: no element
    Json links;                       // null: no "links" key
  };
  // In the last case the text grows from "a" to "a[^1: A\nB]" with the numbered note, then gains
  // "[plain]" from the note without a number; the blank note and the id that names no note add
  // nothing. Links are listed in text order with repeats, and targets inside the document become
  // "#" anchors that stay out of "links".
  const Case cases[] = {
      {"closing newline and trailing blanks dropped, leading kept",
       {run("  Hello \t\n")},
       "  Hello",
       nullptr},
      {"only whitespace", {run(" \t\n")}, std::nullopt, nullptr},
      {"url link without its newline",
       {run("see\n", {{"link", {{"url", "https://x.test/a"}}}})},
       "[see](https://x.test/a)",
       {"https://x.test/a"}},
      {"url wins over tab",
       {run("t", {{"link", {{"url", "https://u.test"}, {"tabId", "t.1"}}}})},
       "[t](https://u.test)",
       {"https://u.test"}},
      {"tab, heading and bookmark targets are not collected",
       {run("a", {{"link", {{"tabId", "t.1"}}}}), run("b", {{"link", {{"heading", {{"id", "h.1"}}}}}}),
        run("c", {{"link", {{"headingId", "h.2"}}}}), run("d", {{"link", {{"bookmarkId", "b.1"}}}})},
       "[a](#t.1)[b](#h.1)[c](#h.2)[d](#b.1)",
       nullptr},
      {"heading object without id does not fall back",
       {run("x\n", {{"link", {{"heading", {{"k", 1}}}, {"headingId", "h"}}}})},
       "x",
       nullptr},
      {"whitespace-only linked run stays verbatim",
       {run("a"), run("  ", {{"link", {{"url", "https://x.test"}}}}), run("b")},
       "a  b",
       nullptr},
      {"repeated urls kept, chip in order",
       {run("a", {{"link", {{"url", "https://1.test"}}}}),
        {{"richLink", {{"richLinkProperties", {{"uri", "https://2.test"}}}}}},
        run("b", {{"link", {{"url", "https://1.test"}}}})},
       "[a](https://1.test)[https://2.test](https://2.test)[b](https://1.test)",
       {"https://1.test", "https://2.test", "https://1.test"}},
      {"people",
       {{{"person", {{"personProperties", {{"name", "Ann"}, {"email", "a@x.test"}}}}}},
        run(","),
        {{"person", {{"personProperties", {{"email", "b@x.test"}}}}}},
        run(","),
        {{"person", Json::object()}}},
       "Ann <a@x.test>,b@x.test,",
       nullptr},
      {"equation, rule and breaks",
       {run("x"),
        {{"equation", Json::object()}},
        {{"horizontalRule", Json::object()}},
        {{"autoText", Json::object()}},
        {{"pageBreak", Json::object()}},
        run("y")},
       "x[EQUATION]---y",
       nullptr},
      {"footnotes: numbered, unnumbered, blank, missing",
       {run("a"),
        {{"footnoteReference", {{"footnoteId", "fn1"}, {"footnoteNumber", "1"}}}},
        {{"footnoteReference", {{"footnoteId", "fn3"}}}},
        {{"footnoteReference", {{"footnoteId", "fn2"}}}},
        {{"footnoteReference", {{"footnoteId", "nope"}, {"footnoteNumber", "9"}}}}},
       "a[^1: A\nB][plain]",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = {{"footnotes", footnotes}, {"body", section({paragraph(c.elements)})}};
    const model::ElementList els = load_doc(doc);
    ASSERT_EQ(els.size(), c.want ? 1u : 0u);
    // Nothing was emitted, so there is no els[0] to look at.
    if (!c.want) continue;
    EXPECT_EQ(els[0].text, *c.want);
    EXPECT_EQ(els[0].metadata->get("named_style_type"), "NORMAL_TEXT");
    // find() gives a null pointer when the key is missing; turning that into a null Json lets one
    // comparison cover both the cases with links and those without.
    const Json* links = els[0].metadata->find("links");
    EXPECT_EQ(links ? *links : Json(), c.links);
  }
  // A heading keeps its style and id; a rich-link chip without "uri" stops the load.
  Json heading = {
      {"body",
       section({paragraph({run("T\n")},
                          {{"paragraphStyle", {{"namedStyleType", "HEADING_1"}, {"headingId", "h.9"}}}})})}};
  const model::ElementList els = load_doc(heading);
  EXPECT_EQ(els[0].metadata->get("named_style_type"), "HEADING_1");
  EXPECT_EQ(els[0].metadata->get("heading_id"), "h.9");
  // The chip has its properties but no "uri". Unlike a person chip without properties, which reads
  // as nothing, this ends the whole load.
  EXPECT_THROW(
      load_doc(
          {{"body", section({paragraph({{{"richLink", {{"richLinkProperties", {{"title", "t"}}}}}}})})}}),
      UnexpectedError);
}

// Counters belong to a list and a level. In "ol" the header item takes 1, so "a" is 2 and "b" is
// 3, and the blank item uses up no number, which leaves 4 for "c". The second level keeps counting
// under a new parent: "a.a" is 1 and "b.a" is 2. The item of "ol2" in between starts at 1 and does
// not disturb "ol".
TEST(GoogleDocsJSONLoader, NumbersOrderedListsPerListAndLevelAcrossSectionsAndAgainPerTab) {
  auto level = [](const char* glyph_type, const char* symbol = "") {
    return Json{{"glyphType", glyph_type}, {"glyphSymbol", symbol}};
  };
  // ALPHA and ROMAN levels count in plain digits just like DECIMAL ones. In "ul" the first level
  // supplies its own symbol; the second has an empty one and falls back to "-".
  const Json lists = {{"ol", {{"listProperties", {{"nestingLevels", {level("DECIMAL"), level("ALPHA")}}}}}},
                      {"ol2", {{"listProperties", {{"nestingLevels", Json::array({level("ROMAN")})}}}}},
                      {"ul",
                       {{"listProperties",
                         {{"nestingLevels", {level("GLYPH_TYPE_UNSPECIFIED", "\u25cf"), level("NONE")}}}}}}};
  auto item = [](const std::string& text, const char* list, int lvl) {
    return paragraph({run(text + "\n")}, {{"bullet", {{"listId", list}, {"nestingLevel", lvl}}}});
  };
  // A list item inside a table cell reads as bare text and takes no number: "d" after the table is
  // 5, following "c" at 4.
  const Json in_cell = {{"content", Json::array({item("in cell", "ol", 0)})}};
  const Json cell_item = {
      {"table", {{"tableRows", Json::array({{{"tableCells", Json::array({in_cell})}}})}}}};
  Json scope = {
      {"lists", lists},
      {"documentStyle", {{"defaultHeaderId", "h"}}},
      {"headers", {{"h", section({item("in header", "ol", 0)})}}},
      {"body", section({item("a", "ol", 0), item("a.a", "ol", 1), item("b", "ol", 0), item("  ", "ol", 0),
                        item("b.a", "ol", 1), line("between"), item("x", "ol2", 0), item("c", "ol", 0),
                        cell_item, item("d", "ol", 0), item("dot", "ul", 0), item("dash", "ul", 1),
                        item("unknown list", "zz", 2), item("past levels", "ol", 5),
                        item("past the format", "zz", 999999999), item("negative", "ol", -5),
                        paragraph({run("no ids\n")}, {{"bullet", {{"k", 1}}}})})}};
  // The same scope twice: the second tab has to start again at 1, so its texts equal those of the
  // first.
  Json doc = {{"tabs", {{{"documentTab", scope}}, {{"documentTab", scope}}}}};
  const model::ElementList els = load_doc(doc);
  // The indent is two spaces per level, so level 2 gives four and level 5 gives ten. "past levels"
  // names a level its list does not define and gets "-", as do items of an unknown list. The
  // negative level counts as 0 and so continues "ol" with 6.
  const std::vector<std::string> one_tab = {
      "1. in header", "2. a", "  1. a.a", "3. b", "  2. b.a", "between", "1. x", "4. c",
      "| in cell   |\n|-----------|", "5. d", "\u25cf dot", "  - dash", "    - unknown list",
      "          - past levels",
      // A level past the format's nine (0 to 8) reads as the last, a
      // negative one as the first.
      std::string(16, ' ') + "- past the format", "6. negative", "- no ids"};
  std::vector<std::string> want = one_tab;
  want.insert(want.end(), one_tab.begin(), one_tab.end());
  EXPECT_EQ(texts(els), want);
  EXPECT_EQ(els[1].metadata->get("list_id"), "ol");
  EXPECT_EQ(els[2].metadata->get("list_nesting_level"), 1);
  // A bullet without ids still marks a list item: the keys are present, with an empty id and level
  // 0, whereas the plain paragraph at index 5 has no "list_id".
  EXPECT_EQ(els[16].metadata->get("list_id"), "");
  EXPECT_EQ(els[16].metadata->get("list_nesting_level"), 0);
  EXPECT_FALSE(els[5].metadata->contains("list_id"));
}

// A table node from rows of cells; a cell is its text or {text, column span, row span}.
struct Cell {
  std::string text;
  // Spans go into the JSON unchecked, so that cases can pass zero, negative or huge values.
  int col_span = 1;
  int row_span = 1;
};
// Returns the value of the "table" key; callers wrap it as {"table": ...}. `flagged` is the index
// of the row marked as header, -1 for none. `extra_cell_content` is itself such a table value,
// nested in the first cell of the first row.
Json table(const std::vector<std::vector<Cell>>& rows, int flagged = -1, Json extra_cell_content = nullptr) {
  Json t = {{"rows", rows.size()}, {"tableRows", Json::array()}};
  for (size_t r = 0; r < rows.size(); ++r) {
    Json cells = Json::array();
    for (const Cell& c : rows[r]) {
      Json content = Json::array({line(c.text)});
      // `cells` is still empty just for the first cell of a row, so the nested table is added
      // once, after that cell's own text.
      if (!extra_cell_content.is_null() && r == 0 && cells.empty())
        content.push_back({{"table", extra_cell_content}});
      cells.push_back(
          {{"content", content}, {"tableCellStyle", {{"columnSpan", c.col_span}, {"rowSpan", c.row_span}}}});
    }
    Json row = {{"tableCells", cells}};
    // Compared as signed numbers, so the default of -1 matches no row.
    if (static_cast<int>(r) == flagged) row["tableRowStyle"] = {{"tableHeader", true}};
    t["tableRows"].push_back(row);
  }
  return t;
}

// An anchor's text fills the positions its spans cover, and a cell listed at a covered position is
// ignored.
TEST(GoogleDocsJSONLoader, BuildsTableGridsWithSpansClippedToTheGrid) {
  using Grid = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    Json table;
    Grid want;  // empty: no element
  };
  // In the case of spans past the edges the grid is 2 rows by 3 columns. "b" sits in column 1 and
  // asks for 5 columns and 9 rows; it is cut to columns 1 and 2 of both rows, hiding "c", "e" and
  // "f". The spans 0 and -3 of "d" count as 1. In the two billion case a loop over the uncut spans
  // would not finish, so the cut has to come before the filling.
  const Case cases[] = {
      {"column span repeats the anchor; the covered cell is not read",
       table({{{"A", 2}, {"hidden"}}, {{"c"}, {"d"}}}),
       {{"A", "A"}, {"c", "d"}}},
      {"row span carries down; covered cells are not read",
       table({{{"a"}, {"B", 1, 3}}, {{"c"}, {"x"}}, {{"e"}, {"y"}}}),
       {{"a", "B"}, {"c", "B"}, {"e", "B"}}},
      {"both spans fill the region", table({{{"M", 2, 2}, {""}}, {{""}, {""}}}), {{"M", "M"}, {"M", "M"}}},
      {"spans past the edges and below 1",
       table({{{"a"}, {"b", 5, 9}, {"c"}}, {{"d", 0, -3}, {"e"}, {"f"}}}),
       {{"a", "b", "b"}, {"d", "b", "b"}}},
      {"a span of two billion builds the clamped grid",
       table({{{"x", 2000000000, 2000000000}, {"y"}}, {{"z"}, {"w"}}}),
       {{"x", "x"}, {"x", "x"}}},
      {"a short row stays empty where nothing spans into it",
       table({{{"a"}, {"b"}, {"c"}}, {{"d"}}}),
       {{"a", "b", "c"}, {"d", "", ""}}},
      {"blank table", table({{{" "}, {""}}}), {}},
      {"no rows", Json::object(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::ElementList els = load_doc({{"body", section({{{"table", c.table}}})}});
    ASSERT_EQ(els.size(), c.want.empty() ? 0u : 1u);
    // A table with no text or no rows gives no element at all, so there is nothing further to
    // compare.
    if (c.want.empty()) continue;
    EXPECT_EQ(els[0].structure, "table");
    EXPECT_EQ(els[0].metadata->get("raw_table"), Json(c.want));
  }
  // More listed rows than "rows" says: the grid follows the listed rows.
  Json longer = table({{{"h"}}, {{"1"}}, {{"2"}}});
  // Understates the count on purpose: trusting "rows" would lose the lines "1" and "2".
  longer["rows"] = 1;
  EXPECT_EQ(load_doc({{"body", section({{{"table", longer}}})}})[0].metadata->get("raw_table"),
            Json(std::vector<std::vector<std::string>>{{"h"}, {"1"}, {"2"}}));
}

// A small file can list a table of ten million positions: it is skipped
// with a warning and the rest of the document loads.
TEST(GoogleDocsJSONLoader, SkipsATableWhoseGridIsPastTheCellLimit) {
  // The first row has 1,000 cells and the other 10,000 have one each, so the file lists 11,000
  // cells. The grid would still be 10,001 by 1,000, or 10,001,000 positions, past the limit of
  // 5,000,000.
  std::vector<std::vector<Cell>> rows(10'001, std::vector<Cell>{{"r"}});
  rows[0] = std::vector<Cell>(1'000, Cell{"w"});
  Warnings warnings;
  const model::ElementList els =
      load_doc({{"body", section({line("before"), {{"table", table(rows)}}, line("after")})}});
  ASSERT_EQ(els.size(), 2u);
  EXPECT_EQ(els[0].text, "before");
  EXPECT_EQ(els[1].text, "after");
  // Comparing the whole list also proves that the table is reported once.
  EXPECT_EQ(warnings.lines, std::vector<std::string>{
                                "Skipping table of 10001 rows and 1000 columns: more than 5000000 cells"});
}

TEST(GoogleDocsJSONLoader, RendersTheFlaggedRowAsHeaderCountedAfterTrimming) {
  struct Case {
    const char* name;
    Json table;
    std::string want;
  };
  // Data rows are numbered from 0 in a leading column, and a table of one row prints as a bare
  // header without that column. In the blank row case the flagged row has index 1 as listed and 0
  // after trimming; using the old index would make "r2" the header.
  const Case cases[] = {
      {"no flag: first row", table({{{"h1"}, {"h2"}}, {{"a"}, {"b"}}}),
       "|    | h1   | h2   |\n|---:|:-----|:-----|\n|  0 | a    | b    |"},
      {"third row flagged: rows above stay data", table({{{"r0"}}, {{"r1"}}, {{"H"}}, {{"r3"}}}, 2),
       "|    | H   |\n|---:|:----|\n|  0 | r0  |\n|  1 | r1  |\n|  2 | r3  |"},
      // A blank row above the flagged one is trimmed away; the flagged row
      // is still the header.
      {"blank row above the flagged row", table({{{""}}, {{"H"}}, {{"r2"}}, {{"r3"}}}, 1),
       "|    | H   |\n|---:|:----|\n|  0 | r2  |\n|  1 | r3  |"},
      {"one row", table({{{"only"}, {"row"}}}), "| only   | row   |\n|--------|-------|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::ElementList els = load_doc({{"body", section({{{"table", c.table}}})}});
    ASSERT_EQ(els.size(), 1u);
    EXPECT_EQ(els[0].text, c.want);
  }
  // A nested table is flattened into its cell, row by row; a pipe in a
  // cell is escaped in the Markdown.
  const model::ElementList nested =
      load_doc({{"body", section({{{"table", table({{{"x"}, {"a|b"}}, {{"1"}, {"2"}}}, -1,
                                                   table({{{"p"}, {"q"}}, {{"r"}, {""}}}))}}})}});
  // The cell's own text comes first, then a line per nested row with " | " between its cells; the
  // empty last cell leaves "r | ". The grid keeps "a|b" as it was, since the escape belongs to the
  // Markdown alone.
  EXPECT_EQ(nested[0].metadata->get("raw_table"),
            Json(std::vector<std::vector<std::string>>{{"x\np | q\nr | ", "a|b"}, {"1", "2"}}));
  EXPECT_NE(nested[0].text.find("a\\|b"), std::string::npos) << nested[0].text;
}

// A document whose body holds one paragraph with an inline image at
// `inline_uri` and a floating image at `positioned_uri`.
Json image_doc(const std::string& inline_uri, const std::string& positioned_uri = "") {
  // "i1" is an ordinary image. "chart" has an image address as well as a spreadsheet reference, to
  // show that the reference wins: it becomes a link and is not downloaded.
  Json inline_objects = {
      {"i1",
       {{"inlineObjectProperties",
         {{"embeddedObject",
           {{"title", "Logo"},
            {"description", "the logo"},
            {"imageProperties", {{"contentUri", inline_uri}}}}}}}}},
      {"chart",
       {{"inlineObjectProperties",
         {{"embeddedObject",
           {{"linkedContentReference", {{"sheetsChartReference", {{"spreadsheetId", "S1"}}}}},
            {"imageProperties", {{"contentUri", inline_uri}}}}}}}}}};
  // Without a second argument the address is empty. Such an image gives no element and no warning,
  // so in the failure cases "i1" is the one source of warnings.
  Json positioned = {{"p1",
                      {{"positionedObjectProperties",
                        {{"embeddedObject", {{"imageProperties", {{"contentUri", positioned_uri}}}}}}}}}};
  // The id "missing" names no inline object and must leave no trace in the text.
  std::vector<Json> elements = {run("Before "),
                                {{"inlineObjectElement", {{"inlineObjectId", "i1"}}}},
                                run(" after"),
                                {{"inlineObjectElement", {{"inlineObjectId", "chart"}}}},
                                {{"inlineObjectElement", {{"inlineObjectId", "missing"}}}},
                                run("\n")};
  return {{"inlineObjects", inline_objects},
          {"positionedObjects", positioned},
          {"body", section({paragraph(elements, {{"positionedObjectIds", Json::array({"p1"})}})})}};
}

// Puts the global network settings back to their strict values. Doing it in a destructor covers a
// failed ASSERT too, which returns from the test early. The values are fixed, not those found at
// the start.
struct GuardDefaults {
  ~GuardDefaults() {
    url_guard::allow_private_targets(false);
    url_guard::set_allowed_hosts({});
    http_testing::set_resolve_overrides({});
  }
};

TEST(GoogleDocsJSONLoader, DownloadsImagesIntoMediaRecordsAndSkipsFailedOnes) {
  GuardDefaults restore;
  ScriptedLMServer server;
  const std::string port = std::to_string(server.port());
  // The images' host resolves to the loopback server, which the tests allow
  // by name; any other private target stays refused.
  http_testing::set_resolve_overrides(
      {"imgs.test:" + port + ":127.0.0.1", "other.test:" + port + ":127.0.0.1"});
  url_guard::set_allowed_hosts({"imgs.test"});
  const std::string base = "http://imgs.test:" + port;
  server.set_handler([&](const std::string& head, const std::string&) -> std::optional<ScriptedAnswer> {
    // The space after the path is part of the match, so "/png" does not match a longer path that
    // begins the same way.
    auto path_is = [&](const char* p) { return head.rfind(std::string("GET ") + p + " ", 0) == 0; };
    if (path_is("/png")) return ScriptedAnswer{200, "PNGDATA"};
    if (path_is("/float")) return ScriptedAnswer{200, "FLOAT"};
    if (path_is("/missing")) return ScriptedAnswer{404, "no"};
    if (path_is("/empty")) return ScriptedAnswer{200, ""};
    if (path_is("/slow")) return ScriptedAnswer{200, "late", 3.0};
    if (path_is("/big")) return ScriptedAnswer{200, std::string(2048, 'x')};
    // The target would answer with a valid image, so the expected warning can come just from the
    // refusal of the address: the guard allows the name imgs.test, not 127.0.0.1.
    if (path_is("/to-loopback")) {
      return ScriptedAnswer{302, "", 0, false, "Location: http://127.0.0.1:" + port + "/png\r\n"};
    }
    if (path_is("/to-metadata")) {
      return ScriptedAnswer{302, "", 0, false, "Location: http://169.254.169.254/latest/meta-data/\r\n"};
    }
    return ScriptedAnswer{500, ""};
  });
  // Small enough for the slow and oversized answers to fail quickly: 3 seconds against 1, and 2048
  // bytes against 1024. Three redirects leave room for the single hop of the redirect cases, so
  // those fail over the address and not the count.
  const ImageFetchLimits limits{.timeout_seconds = 1, .max_bytes = 1024, .max_redirects = 3};
  const std::string chart_link = "[Linked Chart](https://docs.google.com/spreadsheets/d/S1)";

  {
    Warnings warnings;
    // Yields three elements: the paragraph, then one for each downloaded image, inline before
    // floating.
    const model::ElementList els = load_doc(image_doc(base + "/png", base + "/float"), limits);
    ASSERT_EQ(els.size(), 3u);
    const Json& media = els[0].metadata->get("media");
    ASSERT_EQ(media.size(), 2u);
    // The ids are not known beforehand, so they are read back from the records and used to build
    // the expected texts.
    const std::string id = media[0]["media_id"], float_id = media[1]["media_id"];
    // The inline marker stands where the image was in the text; the floating one follows the
    // paragraph on a line of its own.
    EXPECT_EQ(els[0].text, "Before [" + id + "] after" + chart_link + "\n[" + float_id + "]");
    EXPECT_EQ(media[0]["media_content"], base64_encode("PNGDATA"));
    EXPECT_EQ(media[0]["media_type"], "image");
    EXPECT_EQ(media[0]["media_content_type"], "base64");
    EXPECT_EQ(media[0]["image_title"], "Logo");
    EXPECT_EQ(els[1].text, "[" + id + "] Title: Logo Description: the logo");
    EXPECT_EQ(els[1].structure, "image");
    // The image element holds its own record alone, while the paragraph holds both.
    EXPECT_EQ(els[1].metadata->get("media"), Json::array({media[0]}));
    EXPECT_FALSE(els[1].metadata->contains("named_style_type"));
    // With neither title nor description the text is the marker by itself.
    EXPECT_EQ(els[2].text, "[" + float_id + "]");
    EXPECT_TRUE(warnings.lines.empty());
    EXPECT_EQ(server.request_count(), 2u);  // the chart is not fetched
  }

  struct Case {
    const char* name;
    std::string path;
    bool warned;
  };
  // An empty answer with status 200 is not a failed request: the image is left out like the
  // others, but without a warning.
  const Case cases[] = {
      {"error status", "/missing", true},
      {"empty body", "/empty", false},
      {"slower than the time-out", "/slow", true},
      {"body over the cap", "/big", true},
      {"redirect to a loopback address", "/to-loopback", true},
      {"redirect to a link-local address", "/to-metadata", true},
      {"not http", "file:///etc/passwd", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings warnings;
    // Paths are served by the test server; anything else, here the file address, is used as it
    // stands.
    const std::string uri = c.path[0] == '/' ? base + c.path : c.path;
    const model::ElementList els = load_doc(image_doc(uri), limits);
    ASSERT_EQ(els.size(), 1u);
    // Two spaces remain, one from "Before " and one from " after", where the marker would have
    // been.
    EXPECT_EQ(els[0].text, "Before  after" + chart_link);
    EXPECT_FALSE(els[0].metadata->contains("media"));
    ASSERT_EQ(warnings.lines.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      // Just the start is compared, because the reason after the dash differs from case to case.
      EXPECT_EQ(warnings.lines[0].rfind("Skipping image i1: request failed \u2014 ", 0), 0u);
    }
  }
  // An image on a private address of a host not allowed is refused.
  Warnings warnings;
  // This name leads to the same server and the same working "/png" as imgs.test; being absent from
  // the allowed hosts is what stops it.
  EXPECT_EQ(load_doc(image_doc("http://other.test:" + port + "/png"), limits)[0].text,
            "Before  after" + chart_link);
  EXPECT_EQ(warnings.lines.size(), 1u);
}

TEST(GoogleDocsJSONLoader, BadInputGetsTheCodedErrors) {
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    bool unsupported;  // else unexpected
  };
  // The last case holds valid JSON, so the name alone causes the error. The case before it is
  // valid JSON too, but has an object where a list belongs.
  const Case cases[] = {
      {"not JSON", "a.json", "{nope", false},
      {"byte-order mark", "b.json", "\xEF\xBB\xBF{}", false},
      {"not an object", "d.json", "[1]", false},
      {"not UTF-8", "e.json", "{\"title\": \"\xff\"}", false},
      {"a section that is not a list", "f.json", R"({"body": {"content": {}}})", false},
      {"extension after the last dot", "g.json.txt", "{}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_file(c.file, c.bytes);
    try {
      GoogleDocsJSONLoader().load(path, nullptr, Json::object());
      // Reached when load() returns normally, which would otherwise let the case pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const UnsupportedFileExtensionError& e) {
      EXPECT_TRUE(c.unsupported);
      EXPECT_EQ(std::string(e.what()),
                "The file type 'txt' is not supported. Please use a file of type: json.");
    } catch (const UnexpectedError&) {
      EXPECT_FALSE(c.unsupported);
    }
  }
  EXPECT_THROW(GoogleDocsJSONLoader().load(vorn_testing::temp_dir() + "absent.json", nullptr, Json::object()),
               UnexpectedError);
}

// Tabs in tabs, tables in tables or plain brackets nested past the JSON
// reader's limit are refused with the limit named, not as a fault of ours.
TEST(GoogleDocsJSONLoader, DocumentsNestedPastTheDepthLimitAreRefusedAsSuch) {
  auto nest = [](size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string out;
    // The full size is known up front, so the largest case, a million brackets on either side, is
    // built without repeated copying.
    out.reserve(depth * (open.size() + close.size()) + inner.size());
    for (size_t i = 0; i < depth; ++i) out += open;
    out += inner;
    for (size_t i = 0; i < depth; ++i) out += close;
    return out;
  };
  // One repetition opens seven levels, four objects and three lists, and cell_close shuts the same
  // seven. Two hundred tables thus reach 1,400 levels, past the limit of 1,000 although the table
  // count looks harmless.
  const std::string cell_open = R"({"table": {"tableRows": [{"tableCells": [{"content": [)";
  const std::string cell_close = "]}]}]}}";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // A nested tab opens two levels, an object and a list, so ten thousand of them make 20,000.
  const Case cases[] = {
      {"brackets a million deep", "{\"body\": " + nest(1000000, "[", "", "]") + "}"},
      {"ten thousand nested tabs", R"({"tabs": [)" + nest(10000, R"({"childTabs": [)", "{}", "]}") + "]}"},
      {"two hundred nested tables",
       R"({"body": {"content": [)" + nest(200, cell_open, "", cell_close) + "]}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      GoogleDocsJSONLoader().load(write_file("deep.json", c.bytes), nullptr, Json::object());
      ADD_FAILURE() << "loaded";
    } catch (const InvalidFileError& e) {
      // The message is compared in full, so a change to the limit or the wording has to be made
      // here as well.
      EXPECT_EQ(e.message(),
                "The Google Docs JSON file nests its values more than 1000 levels deep, past the "
                "depth limit of the JSON reader.");
      EXPECT_EQ(e.component(), "GoogleDocsJSONLoader");
    }
  }
  // Upper-case extension passes; an empty original_source falls back to the path.
  const std::string path = write_file("UP.JSON", R"({"body": {"content": []}})");
  // The body has an empty content list, so a successful load returns no elements.
  EXPECT_TRUE(GoogleDocsJSONLoader().load(path, nullptr, {{"original_source", ""}}).empty());
}

}  // namespace
}  // namespace vorn_tessary::loader::google
