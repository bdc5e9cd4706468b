#!/usr/bin/python3
"""Writes the hand-made web pages the HTML loader tests read, each named for
what it shows. Run from anywhere; the pages land beside this script.

- article.html: a head with meta tags and a title, headings, paragraphs
  with inline formatting, links around images, an unordered list nested in
  an ordered one, and an ordered list of twelve items (markers past ten).
- tables.html: a table with thead, a tfoot written before its tbody and
  spans; a captioned table without a header row; a table nested in a cell;
  a cell holding an image; a rowspan that is no number.
- filtered.html: script and style blocks, and blocks whose class a filter
  names ("ad", "nav main").
- deep.html: 5,000 nested div elements, past the HTML layer's depth limit.
- docbook_end_tag.html: a page laid out as DocBook's HTML stylesheets lay
  theirs, tags in capitals broken across lines before their ">", ending
  in "</HTML\n>".
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))

ARTICLE = """<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="description" content="How the harbour works">
  <meta property="og:title" content="Harbour guide">
  <title>  Harbour guide  </title>
</head>
<body>
  <header><h1>The harbour</h1></header>
  <p>Ships <b>arrive</b> at dawn and <em>leave</em> at dusk.</p>
  <p>See <a href="docs/tides.html">the tide table</a><img src="img/tide.png" alt="Tides"></p>
  <p><a href="https://example.org/map"><img src="/img/map.png"></a></p>
  <h2>Steps</h2>
  <ol>
    <li>Moor<ul><li>bow line</li><li>stern line</li></ul></li>
    <li>Report<br>to the office</li>
  </ol>
  <ol>
""" + "".join(f"    <li>Item {i}</li>\n" for i in range(1, 13)) + """  </ol>
  <footer><p>Port authority</p></footer>
</body>
</html>
"""

TABLES = """<html>
<head><title>Tables</title></head>
<body>
  <table>
    <thead><tr><th>Ship</th><th>Berth</th><th>Hours</th></tr></thead>
    <tfoot><tr><td>Total</td><td></td><td>9</td></tr></tfoot>
    <tbody>
      <tr><td rowspan="2">Aurora</td><td>B1</td><td>4</td></tr>
      <tr><td colspan="2">B2 and B3</td></tr>
    </tbody>
  </table>
  <table>
    <caption>Crew</caption>
    <tr><td>Ana</td><td>Captain</td></tr>
    <tr><td>Ben</td><td>Mate</td></tr>
  </table>
  <table>
    <tr><th>Outer</th></tr>
    <tr><td><table><tr><th>In</th></tr><tr><td>1</td></tr></table></td></tr>
  </table>
  <table>
    <tr><th>Flag</th></tr>
    <tr><td><img src="flag.png"></td></tr>
  </table>
  <table><tr><td rowspan="x">odd</td></tr></table>
  <p>after the tables</p>
</body>
</html>
"""

FILTERED = """<html>
<head><title>Filtered</title><style>p { color: red }</style></head>
<body>
  <script>var tracking = 1;</script>
  <div class="ad">Buy now</div>
  <div class="nav main"><a href="/">Home</a></div>
  <div class="nav">Menu</div>
  <p>Kept text</p>
</body>
</html>
"""


# Line breaks stand inside the tags, before their ">", as the stylesheets
# write them.
DOCBOOK_END_TAG = """<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.01//EN">
<HTML
><HEAD
><TITLE
>Tide tables</TITLE
><META
NAME="GENERATOR"
CONTENT="hand-made"></HEAD
><BODY
CLASS="BOOK"
><DIV
CLASS="CHAPTER"
><H1
CLASS="TITLE"
>Reading the tables</H1
><P
>High water comes twice a day.</P
></DIV
></BODY
></HTML
>
"""


def deep(levels=5000):
    return "<html><body>" + "<div>" * levels + "x" + "</div>" * levels + "</body></html>\n"


def main():
    pages = {"article.html": ARTICLE, "tables.html": TABLES, "filtered.html": FILTERED,
             "deep.html": deep(), "docbook_end_tag.html": DOCBOOK_END_TAG}
    for name, text in pages.items():
        with open(os.path.join(HERE, name), "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
