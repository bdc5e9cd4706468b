"""HTMLDownloader over a stand-in of the crawler runner that answers scripted pairs."""
import json
import logging
import os
import re

import pytest

from vorn_tessary.downloader.html import HTMLDownloader, html_downloader
from vorn_tessary.downloader.html.exception import ItemScrapeFailedException


class Runner:
    """Records each run's URLs and options and answers `pairs`."""

    def __init__(self, pairs):
        self.pairs, self.runs = pairs, []

    def __call__(self, urls, **options):
        self.runs.append((urls, options))
        return self

    def get_url_content_pairs(self):
        return list(self.pairs)


@pytest.fixture
def runner(monkeypatch):
    def make(pairs):
        r = Runner(pairs)
        monkeypatch.setattr(html_downloader, "_web_scraper_executor", lambda: r)
        monkeypatch.setattr(html_downloader, "_default_spider", lambda name: name)
        return r
    return make


PAGE = "<p>caf\u00e9</p>".encode() + b"\xff"


def record(path):
    return json.load(open(path))


def test_download_saves_the_first_reported_page_under_its_final_url(runner, tmp_path):
    r = runner([("https://e.com/final?x", PAGE), ("https://e.com/other", b"<p>2")])
    paths = HTMLDownloader(depth=1).download("https://e.com/start", str(tmp_path / "a" / "b"), spider_type="S")
    assert len(paths) == 1 and os.path.basename(paths[0]).startswith("https_e.com_final_x_")
    assert r.runs == [("https://e.com/start", {"depth": 1, "spider_type": "S"})]
    rec = record(paths[0])
    assert rec["element_metadata"]["source"] == "https://e.com/final?x" and rec["content"] == "<p>caf\u00e9</p>"
    assert open(paths[0]).read() == json.dumps(rec, indent=4)


@pytest.mark.parametrize("source, pairs, message", [
    ("e.com/page", [("https://e.com/", PAGE)], "The provided source does not appear to be a valid URL."),
    ("https://e.com/", [], "Failed to download web content."),
    ("https://e.com/", [("https://e.com/", ValueError("boom")), ("https://e.com/2", PAGE)],
     "Failed to download web content from https://e.com/ due to boom"),
])
def test_download_raises_when_the_page_did_not_arrive(runner, tmp_path, source, pairs, message):
    r = runner(pairs)
    with pytest.raises(ItemScrapeFailedException) as info:
        HTMLDownloader().download(source, str(tmp_path))
    assert info.value.message == message
    assert list(tmp_path.iterdir()) == []
    assert len(r.runs) == (0 if source == "e.com/page" else 1)


def test_many_urls_skip_and_log_failed_pages(runner, tmp_path, caplog):
    runner([("https://e.com/1", PAGE), ("https://e.com/2", RuntimeError("gone")), ("https://e.com/3", b"<i>")])
    with caplog.at_level(logging.WARNING):
        paths = HTMLDownloader().download_from_multiple_urls(["https://e.com/1"], str(tmp_path))
    assert sorted(record(p)["element_metadata"]["source"] for p in paths) == ["https://e.com/1", "https://e.com/3"]
    assert [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING] == [
        "Failed to download web content from https://e.com/2: gone"]
    runner([])
    assert HTMLDownloader().download_from_multiple_urls(["https://e.com/"], str(tmp_path / "none")) == []
    assert not (tmp_path / "none").exists()


@pytest.mark.parametrize("operation, default", [
    ("download_crawl", "CrawlBaseSpider"), ("download_sitemap", "CrawlSitemapSpider"),
    ("download_sitemap_links", "CrawlSitemapLinkSpider")])
def test_the_spider_is_the_argument_then_the_call_then_the_constructor_then_the_default(
        runner, tmp_path, operation, default):
    r = runner([])
    per_call = {} if operation == "download_sitemap_links" else {"spider_type": "Call"}
    cases = [({}, {"spider_type": "Arg"}, "Arg"), ({"spider_type": "Ctor"}, per_call, per_call and "Call" or "Ctor"),
             ({"spider_type": "Ctor"}, {}, "Ctor"), ({}, {}, default), ({"spider_type": None}, {}, default)]
    for ctor, call, want in cases:
        getattr(HTMLDownloader(**ctor), operation)("https://e.com/", str(tmp_path), **call)
        urls, options = r.runs[-1]
        # the link listing hands a single URL on unchanged; the crawls make it a list
        want_urls = "https://e.com/" if operation == "download_sitemap_links" else ["https://e.com/"]
        assert (urls, options["spider_type"]) == (want_urls, want), (ctor, call)


def test_options_are_copied_per_call_and_markdown_follows_the_call(runner, tmp_path):
    runner([("https://e.com/", b"<h2>T\xff</h2><p>a_b</p>")])
    nested = {"custom_settings": {"DEPTH_LIMIT": [1]}, "include_markdown": True}
    d = HTMLDownloader(**nested)
    path = d.download("https://e.com/", str(tmp_path), include_markdown=False, custom_settings={"X": 1})
    assert "markdown" not in record(path[0])
    for given, want in [({}, True), ({"include_markdown": None}, False)]:
        rec = record(d.download("https://e.com/", str(tmp_path), **given)[0])
        assert list(rec) == (["element_metadata", "content", "markdown"] if want else ["element_metadata", "content"])
    assert rec["content"] == "<h2>T</h2><p>a_b</p>" and record(path[0])["content"] == rec["content"]
    rec = record(HTMLDownloader().download_from_multiple_urls(["https://e.com/"], str(tmp_path / "m"),
                                                              include_markdown=1)[0])
    assert rec["markdown"] == "## T\n\na\\_b"
    assert d.kwargs == {"custom_settings": {"DEPTH_LIMIT": [1]}, "include_markdown": True}
    assert d.kwargs["custom_settings"] is nested["custom_settings"]


def test_sitemap_links_are_listed_one_a_line(runner, tmp_path):
    runner([("https://e.com/a", "link"), ("https://e.com/b", ValueError("x")), ("https://e.com/c", b"error link")])
    d = HTMLDownloader()
    assert d.download_sitemap_links("https://e.com/sitemap.xml", str(tmp_path)) is None
    runner([])
    d.download_sitemap_links(["https://e.com/sitemap.xml"], str(tmp_path))
    names = sorted(os.listdir(tmp_path))
    assert all(re.fullmatch(r"\d{4}(_\d\d){5}_sitemap_links(_2)?\.txt", n) for n in names), names
    texts = sorted(open(tmp_path / n).read() for n in names)
    assert texts == ["", "https://e.com/a\nhttps://e.com/b\nhttps://e.com/c"]
    with pytest.raises(OSError):
        d.download_sitemap_links(["https://e.com/"], str(tmp_path / "missing"))
    with pytest.raises(TypeError):
        d.download_sitemap_links(["https://e.com/"], str(tmp_path), allowed_domains=["e.com"])
