#!/usr/bin/env python3
"""Writes goldens.json for the page Markdown tests: for each small page,
what html-to-markdown's convert_to_markdown (the pin of
scripts/test-requirements.txt) writes with heading_style "atx" and its
other defaults, without the blank lines it leaves at either end (ours
leaves none).

    $(scripts/test-venv) testdata/page_markdown/make_goldens.py
"""
import json
import pathlib
import warnings

import html_to_markdown
from importlib.metadata import version

assert version("html-to-markdown").startswith("1.16."), "the test environment's pin expected (scripts/test-venv)"
warnings.simplefilter("ignore")  # bs4's notes on fragments

CASES = {
    # Page regions are blocks: their words stay apart.
    "header_main_footer": "<header>head</header><main>main</main><footer>foot</footer>",
    "nav_and_aside": "<nav><a href='/a'>A</a> <a href='/b'>B</a></nav><aside>side</aside><p>text</p>",
    "header_with_heading": "<header><h1>Site</h1><nav>home</nav></header>body",
    "region_after_text": "before<footer>foot</footer>after",
    "figure_and_caption": "<figure><img src='a.png' alt='pic'><figcaption>Caption</figcaption></figure>after",
    "details_and_summary": "<details><summary>More</summary><p>hidden</p></details>next",
    "form_fieldset_legend": "<form><fieldset><legend>Login</legend><p>name</p></fieldset></form><p>x</p>",
    "dialog": "<p>a</p><dialog>open</dialog>x",
    "menu_items": "<menu><li>cut</li><li>copy</li></menu>x",
    "empty_regions": "<header> </header><figure></figure><figcaption> </figcaption><summary></summary>x",
    "caption_in_a_cell": "<table><tr><td><figure><figcaption>c</figcaption></figure></td>"
                         "<td>x</td></tr></table>",
    # A line break inside code stays one.
    "br_in_pre": "<pre>a<br>b</pre>",
    "br_in_pre_code": "<pre><code>x = 1<br>y = 2</code></pre>",
    "br_in_code": "<p><code>a<br>b</code> and <kbd>c<br/>d</kbd></p>",
    # A line break inside a heading keeps the heading on one line.
    "br_in_heading": "<h1>Title<br><small>Sub</small></h1><p>text</p>",
    "br_ending_heading": "<h2>a<br>b<br></h2>x",
    "br_in_code_in_heading": "<h3>run <code>a<br>b</code></h3>x",
}


def main():
    out = []
    for name, html in CASES.items():
        md = html_to_markdown.convert_to_markdown(html, heading_style="atx")
        out.append({"name": name, "html": html, "markdown": md.strip("\n")})
    path = pathlib.Path(__file__).with_name("goldens.json")
    path.write_text(json.dumps(out, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")
    print(f"{path}: {len(out)} cases")


if __name__ == "__main__":
    main()
