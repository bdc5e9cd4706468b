#include "vorn_tessary/downloader/html/markdown.h"

#include <gtest/gtest.h>

namespace vorn_tessary::downloader::html {
namespace {

TEST(HtmlToMarkdown, WritesTheMarkdownFormsWithAtxHeadings) {
  struct Case { std::string_view html, want; };
  const Case cases[] = {
      {"<html><head><title>T</title><style>p{}</style></head><body><h1>Title</h1><h3> Sub </h3></body></html>",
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

}  // namespace
}  // namespace vorn_tessary::downloader::html
