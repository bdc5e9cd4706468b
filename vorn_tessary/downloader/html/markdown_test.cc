#include "vorn_tessary/downloader/html/markdown.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::downloader::html {
namespace {

TEST(HtmlToMarkdown, WritesTheMarkdownFormsWithAtxHeadings) {
  struct Case {
    std::string_view html, want;
  };
  const Case cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><h1>Title</h1><h3> Sub "
       "</h3></body></html>",
       "# Title\n\n### Sub"},
      {"<p>a  <b>bold</b>\n<em> it </em>end</p><p>two</p>", "a **bold** *it* end\n\ntwo"},
      {"<p>snake_case * star</p>", "snake\\_case \\* star"},
      {"<a href='/x' title='t'>link</a> <a>bare</a> <img src='i.png' alt='pic'>",
       "[link](/x \"t\") bare ![pic](i.png)"},
      {"<ul><li>one</li><li>two<ul><li>inner</li></ul></li></ul>", "* one\n* two\n\t* inner"},
      {"<ol start='3'><li>c</li><li>d</li></ol>", "3. c\n4. d"},
      {"<pre>  x = 1\n    y_2</pre><p>see <code>a_b</code></p>", "```\n  x = 1\n    y_2\n```\n\nsee `a_b`"},
      {"<blockquote><p>q1</p><p>q2</p></blockquote><hr>line<br>next", "> q1\n>\n> q2\n\n---\n\nline  \nnext"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.html));
    EXPECT_EQ(html_to_markdown(c.html), c.want);
  }
}

// Table cells, terms and descriptions, options and ruby text keep their
// words apart, as html-to-markdown writes them (tables as pipe tables);
// inside a cell or a heading, blocks and options are joined on one line.
TEST(HtmlToMarkdown, KeepsCellsTermsOptionsAndRubyTextApart) {
  struct Case {
    std::string_view html, want;
  };
  const Case cases[] = {
      {"<table><tr><th>Name</th><th>Age</th></tr><tr><td>John</td><td>25</td></tr></table>",
       "| Name | Age |\n| --- | --- |\n| John | 25 |"},
      {"<p>x</p><table>\n <tr>\n  <td>a <b>b</b></td>\n  <td colspan='2'>wide</td>\n </tr>\n"
       " <tr><td>1</td><td>2</td><td>3</td></tr>\n</table><p>y</p>",
       "x\n\n| a **b** | wide | |\n| --- | --- | --- |\n| 1 | 2 | 3 |\n\ny"},
      {"<table><caption>Sales</caption><thead><tr><th>H</th></tr></thead><tbody><tr><td><p>p1</p><p>p2</p>"
       "</td></tr></tbody></table>",
       "*Sales*\n\n| H |\n| --- |\n| p1 p2 |"},
      {"<table><tr><td rowspan='2'>R</td><td>x</td></tr><tr><td>y</td></tr></table>",
       "| R | x |\n| --- | --- |\n| | y |"},
      {"<table><tr><td>a|b</td><td>line<br>break</td></tr></table>", "| a\\|b | line break |\n| --- | --- |"},
      {"<dl><dt>Term</dt><dd>Definition</dd></dl>", "Term\n:   Definition"},
      {"<p>before</p><dl>\n<dt>A</dt>\n<dd>one</dd>\n<dd>two</dd>\n</dl><p>after</p>",
       "before\n\nA\n:   one\n\n:   two\n\nafter"},
      {"<dl><dd>lonely</dd><dt>T</dt><dd></dd></dl>", "lonely\n\nT\n:"},
      {"<select><option>USA</option><option>Canada</option></select>", "USA\nCanada"},
      {"<select><optgroup label='North'><option>USA</option><option "
       "selected>Canada</option></optgroup></select>",
       "**North**\nUSA\n* Canada"},
      {"<table><tr><td><select><option>A</option><option>B</option></select></td></tr></table>",
       "| A, B |\n| --- |"},
      {"<h2>Pick <select><option>A</option><option>B</option></select></h2>", "## Pick A, B"},
      {"<table><tr><td><h2>Title</h2></td><td><ul><li>one</li><li>two</li></ul></td></tr></table>",
       "| Title | * one * two |\n| --- | --- |"},
      {"<p><ruby>\u6f22<rt>kan</rt>\u5b57<rt>ji</rt></ruby> and "
       "<ruby>\u660e\u65e5<rp>(</rp><rt>Ashita</rt><rp>)</rp></ruby></p>",
       "\u6f22(kan)\u5b57(ji) and \u660e\u65e5(Ashita)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.html));
    EXPECT_EQ(html_to_markdown(c.html), c.want);
  }
}

// Page regions, figures, details, forms, dialogs and menus stand apart from
// their neighbours, and a br inside code or a heading is kept as
// html-to-markdown writes it (testdata/page_markdown/make_goldens.py).
TEST(HtmlToMarkdown, MatchesHtmlToMarkdownGoldens) {
  const Json cases = read_json_file(std::string(VT_SOURCE_DIR) + "/testdata/page_markdown/goldens.json");
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    EXPECT_EQ(html_to_markdown(c["html"].get<std::string>()), c["markdown"].get<std::string>());
  }
}

// Where html-to-markdown runs a block's text into its neighbour's (a form
// or a dialog next to bare text, blocks inside a cell), ours
// keeps a break or a blank between them: the text is indexed word by word.
TEST(HtmlToMarkdown, KeepsWordsOfBlocksApartWhereHtmlToMarkdownJoinsThem) {
  struct Case {
    std::string_view html, want;
  };
  const Case cases[] = {
      {"<form>field</form>next", "field\n\nnext"},    // theirs "fieldnext"
      {"text<dialog>open</dialog>", "text\n\nopen"},  // theirs "textopen"
      {"<table><tr><td><header>h</header><footer>f</footer></td></tr></table>",
       "| h f |\n| --- |"},  // theirs "| hf |"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.html));
    EXPECT_EQ(html_to_markdown(c.html), c.want);
  }
}

}  // namespace
}  // namespace vorn_tessary::downloader::html
