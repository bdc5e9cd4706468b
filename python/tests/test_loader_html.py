"""The HTML loaders at the boundary: sources, options, the removal filter
as a Python subclass, errors through normalize_errors, the nested walk's
exception chain, and the html-svg extra missing."""
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import vorn_tessary
from vorn_tessary.exceptions import InvalidFileError, UnexpectedError
from vorn_tessary.loader.html.exception import HtmlLoadException
from vorn_tessary.loader.html.flat import HTMLFlatLoader
from vorn_tessary.loader.html.nested import HTMLNestedLoader
from vorn_tessary.loader.html.utils.html_utils import is_html_content
from vorn_tessary.loader.html.utils.removed_components import RemovedComponents
from vorn_tessary.parser.html import HTMLFlatParser, HTMLNestedParser

PAGES = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "html_pages")
META = {"source": "https://example.com/a/", "source_type": "html", "loaded_datetime": "2026-01-01 00:00:00"}


def page(name):
    return os.path.join(PAGES, name)


class NoAds(RemovedComponents):
    def get_partial_class(self):
        return ["ad"]

    def get_full_class(self):
        return ["nav main"]


def test_flat_article_from_a_file_title_first_and_parsed():
    out = HTMLFlatLoader().load(page("article.html"), loaded_elements=[{"ignored": 1}])
    assert out[0]["structure"] == "title" and out[0]["text"] == "Harbour guide"
    md = out[0]["metadata"]
    assert (md["source"], md["source_type"], md["html_tags"]) == ("article.html", "html", ["title"])
    assert md["description"] == "How the harbour works" and md["og:title"] == "Harbour guide"
    parsed = HTMLFlatParser().parse(out)
    assert [e["structure"] for e in parsed[:3]] == ["title", "header", "paragraph"]
    lists = [e["text"] for e in out if e["metadata"]["html_tags"] == ["body", "ol"]]
    assert lists[0] == "1. Moor \n   - bow line\n   - stern line\n2. Report\n   to the office"
    assert lists[1].splitlines()[9:] == ["10. Item 10", "11. Item 11", "12. Item 12"]
    out[1]["metadata"]["html_tags"].append("changed")
    assert out[2]["metadata"]["html_tags"] == ["body", "p"]


def test_removal_filter_from_python_and_default():
    texts = [e["text"] for e in HTMLFlatLoader().load(page("filtered.html"), removed_components=NoAds())]
    assert texts == ["Filtered", "Menu", "Kept text"]
    texts = [e["text"] for e in HTMLFlatLoader().load(page("filtered.html"))]
    assert texts == ["Filtered", "Buy now", "[Home](/)", "Menu", "Kept text"]


def test_flat_tables_page():
    out = HTMLFlatLoader().load(page("tables.html"), element_metadata=META)
    tables = [e for e in out if e["structure"] == "table"]
    assert tables[0]["metadata"]["raw_table"] == [
        ["Ship", "Berth", "Hours"], ["Aurora", "B1", "4"], ["Aurora", "B2 and B3", "B2 and B3"],
        ["Total", "", "9"]]
    assert [e["text"] for e in out][-1] == "after the tables"


def test_bad_pages():
    with pytest.raises(InvalidFileError):
        HTMLFlatLoader().load(page("deep.html"))
    with pytest.raises(InvalidFileError):
        HTMLFlatLoader().load("<p>no html element</p>")
    with pytest.raises(UnexpectedError):
        HTMLFlatLoader().load("<html><body>x</body></html>", element_metadata={"source": "only"})


def test_a_closing_tag_broken_before_its_bracket_still_closes_the_page():
    # DocBook's stylesheets end their pages in "</HTML\n>".
    out = HTMLFlatLoader().load(page("docbook_end_tag.html"))
    assert [e["text"] for e in out] == ["Tide tables", "Reading the tables", "High water comes twice a day."]
    assert HTMLNestedLoader().load(page("docbook_end_tag.html"))[0]["metadata"]["title"] == "Tide tables"
    assert is_html_content("<html>x</HTML \t\n>")
    # Still refused: no closing tag at all, or no start tag.
    for text in ("<HTML><BODY>x</BODY></HTML", "<BODY>x</BODY></HTML\n>"):
        assert not is_html_content(text)
        with pytest.raises(InvalidFileError, match="^The content is not HTML"):
            HTMLFlatLoader().load(text)


def test_a_malformed_link_stays_as_written_and_fails_no_page():
    out = HTMLFlatLoader().load('<html><body><p>see <a href="http://[::1">this</a></p>'
                                '<img src="http://[::1/x.png"></body></html>')
    assert out[-2]["text"] == "see [this](http://[::1)"
    assert out[-1]["metadata"]["media"][0]["media_content"] == "http://[::1/x.png"


def test_nested_page_record_and_its_parse():
    record = HTMLNestedLoader().load(page("article.html"))
    assert record[0]["tag"] == "header" and list(record[0]) == ["tag", "class", "content", "metadata"]
    assert record[0]["metadata"]["title"] == "Harbour guide"
    out = HTMLNestedParser().parse(record)
    assert out[0]["text"] == "Harbour guide" and out[1]["structure"] == "header"


@pytest.mark.parametrize("source, options, first", [
    ("<html><body>  <script>x</script></body></html>", {}, IndexError),  # a body without content
    ("<html><body><p>x</p></body></html>", {"element_metadata": {"source": "only"}}, ValueError),
])
def test_nested_loader_failures_arrive_wrapped(source, options, first):
    with pytest.raises(UnexpectedError) as info:
        HTMLNestedLoader().load(source, **options)
    cause = info.value.__cause__
    assert type(cause) is HtmlLoadException and str(cause).startswith("Failed to get info from response: ")
    assert isinstance(cause.__cause__, first)
    assert cause.message == "Failed to get info from response: " + (
        "list index out of range" if first is IndexError else str(cause.__cause__))


SCRIPT = textwrap.dedent("""
    import logging, sys
    logging.basicConfig(level=logging.WARNING, stream=sys.stdout, format="%(name)s:%(message)s")
    from vorn_tessary.loader.html.flat import HTMLFlatLoader
    from vorn_tessary.loader.html.flat import html_flat_base_handler as h
    h.setup_mingw_path_for_cairosvg()
    print("available:", h.CAIROSVG_AVAILABLE, h.svg2png is None)
    print(HTMLFlatLoader().load("<html><body><svg width='2' height='2'></svg><p>t</p></body></html>")[-1]["text"])
""")


def test_without_the_svg_extra_drawings_warn_and_the_rest_loads(tmp_path):
    # A package tree whose html-svg module cannot be loaded.
    real = os.path.dirname(vorn_tessary.__file__)
    tree = tmp_path / "vorn_tessary"
    tree.mkdir()
    for name in os.listdir(real):
        if name != "_extras":
            (tree / name).symlink_to(os.path.join(real, name))
    (tree / "_extras").mkdir()
    (tree / "_extras" / "libvt_extra_html-svg.so").write_text("not a library")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path)] + sys.path))
    out = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0] == "available: False True"
    assert lines[1].startswith("vorn_tessary.loader.html.flat.html_flat_base_handler:"
                               "SVG processing not available: cairosvg not installed.")
    assert 'pip install "vorn-tessary[html-svg]"' in lines[1]
    assert lines[2] == "t"


def test_svg2png_renders_with_the_extra():
    from vorn_tessary.loader.html.flat import html_flat_base_handler as h
    assert h.CAIROSVG_AVAILABLE is True
    png = h.svg2png(bytestring=b'<svg xmlns="http://www.w3.org/2000/svg" width="3" height="3"/>')
    assert png[:8] == b"\x89PNG\r\n\x1a\n"


class CtrlCAt(RemovedComponents):
    """Presses Ctrl-C (SIGINT to this process) at its `at`th question."""

    def __init__(self, at):
        super().__init__()
        self.at, self.asked = at, 0

    def get_html_tags(self):
        self.asked += 1
        if self.asked == self.at:
            os.kill(os.getpid(), signal.SIGINT)
        return ["script", "style"]


@pytest.mark.parametrize("loader", [HTMLFlatLoader, HTMLNestedLoader])
def test_ctrl_c_during_a_walk_arrives_as_keyboard_interrupt(loader):
    # Not wrapped as UnexpectedError or the nested walk's failure chain.
    html = "<html><body>" + "<div><span>w</span></div>" * 20000 + "</body></html>"
    ctrl_c = CtrlCAt(5000)
    with pytest.raises(KeyboardInterrupt):
        loader().load(html, removed_components=ctrl_c)
    assert 5000 <= ctrl_c.asked < 40000


def test_a_saved_page_record_gives_its_address_and_metadata(tmp_path):
    record = tmp_path / "saved.json"
    record.write_text(json.dumps({
        "content": "<html><head><title>Saved</title></head><body><p><a href='../x'>Go</a></p>"
                   "<img src='i.png' alt='I'></body></html>",
        "element_metadata": META}))
    flat = HTMLFlatLoader().load(str(record))
    assert [e["text"] for e in flat[:2]] == ["Saved", "[Go](https://example.com/x)"]
    assert flat[2]["metadata"]["media"][0]["media_content"] == "https://example.com/a/i.png"
    assert {e["metadata"]["source"] for e in flat} == {"https://example.com/a/"}
    assert flat[0]["metadata"]["loaded_datetime"] == META["loaded_datetime"]
    nested = HTMLNestedLoader().load(str(record))
    assert nested[0]["metadata"]["source"] == "https://example.com/a/"
    assert nested[0]["metadata"]["title"] == "Saved"
    # The caller's metadata replaces the record's.
    mine = {"source": "https://example.org/", "source_type": "html", "loaded_datetime": "now"}
    flat = HTMLFlatLoader().load(str(record), element_metadata=mine)
    assert (flat[0]["metadata"]["source"], flat[0]["metadata"]["loaded_datetime"]) == ("https://example.org/", "now")
    assert flat[2]["metadata"]["media"][0]["media_content"] == "https://example.org/i.png"


ODD_CHARACTERS = ["\uffff", "\ufffe", "\x01", "\x08", "\x0b", "\x0c", "\x1f", "\x7f", "\ufdd0", "\U0010ffff"]


@pytest.mark.parametrize("odd", ODD_CHARACTERS, ids=[f"U+{ord(c):04X}" for c in ODD_CHARACTERS])
def test_odd_characters_read_as_the_text_loader_reads_them(tmp_path, odd):
    from vorn_tessary.loader.html.utils.string_utils import StringUtils
    from vorn_tessary.loader.txt import TXTLoader
    text = f"a{odd}b {odd}{odd} c"
    (tmp_path / "page.txt").write_text(text, encoding="utf-8")
    read = TXTLoader().load(str(tmp_path / "page.txt"))[0]["text"]
    # Body texts are whitespace-collapsed, the title is taken as written.
    want = StringUtils.clean_text(read)
    assert odd in want or odd.isspace()
    ref = text.replace(odd, f"&#x{ord(odd):X};")
    (tmp_path / "page.html").write_text(
        f"<html><head><title>{text}</title><meta name='note' content='{ref}'></head>"
        f"<body><p>{text}</p><p>{ref}</p></body></html>", encoding="utf-8")
    flat = HTMLFlatLoader().load(str(tmp_path / "page.html"))
    assert [e["text"] for e in flat] == [read, want, want]
    assert flat[0]["metadata"]["note"] == read
    nested = HTMLNestedLoader().load(str(tmp_path / "page.html"))
    assert [p["content"][0]["content"] for p in nested] == [want, want]
