#!/usr/bin/env python3
"""Writes goldens.json for vorn_tessary/web's tests: canonical and safe URLs
(w3lib 2.6), robots.txt answers (Protego 0.7), sitemaps, links, response
types and encodings (Scrapy 2.13), as the pinned packages of the test
environment answer them.

    $(scripts/test-venv) testdata/web/make_goldens.py

Bodies travel base64-encoded, since several are not UTF-8.
"""
import base64
import encodings
import encodings.aliases
import json
import pkgutil
import pathlib

import protego
import scrapy
import w3lib
from scrapy.http import Headers, HtmlResponse, TextResponse
from scrapy.linkextractors import LinkExtractor
from scrapy.responsetypes import responsetypes
from scrapy.utils.sitemap import Sitemap, sitemap_urls_from_robots
from scrapy.spiders.sitemap import iterloc
from w3lib.encoding import html_body_declared_encoding, resolve_encoding
from w3lib.url import canonicalize_url, safe_url_string

assert scrapy.__version__.startswith("2.13.") and w3lib.__version__.startswith("2.6."), \
    "the test environment's pins expected (scripts/test-venv)"
AGENT = "Scrapy/2.13 (+https://scrapy.org)"


def b64(data):
    return base64.b64encode(data).decode("ascii")


URLS = [
    "http://www.example.com/do?c=3&b=5&b=2&a=50",
    "http://www.example.com/r\u00e9sum\u00e9",
    "http://www.example.com/a%7Eb/%2fc%3F?q=a+b&r=%a3&s&t=",
    "HTTP://User:P%40ss@WWW.Example.COM:0080/a b/c?x=1#Frag",
    "http://example.com:/path",
    "  \x01http://example.com/\ttab\nline \x00",
    "https://example.com",
    "https://example.com/?",
    "http://example.com/a;p=1?b=2;c=3&a=",
    "http://example.com/%20%25%41%7e%C3%A9%e9",
    "http://example.com/?q=\u00e9&\u00fc=1",
    "http://m\u00fcnchen.example/stra\u00dfe",
    "http://M\u00dcNCHEN.example:8080/x",
    "http://\u00fcser:p\u00e4ss@m\u00fcnchen.example/",
    "http://xn--mnchen-3ya.example/already-ascii",
    "http://ex.com/|pipe|/[br]?a=[1]&b='x'#f[1]'|",
    "mailto:someone@example.com?subject=hi there",
    "ftp://ftp.example.com/files/a b.txt",
    "http://example.com/path/../x/./y",
    "http://u@example.com:8080/",
    "//example.com/protocol/relative",
    "http://example.com/#only-fragment",
    "http://example.com/?a=1&a=0&A=2&b",
    "http://example.com/\u20ac?\u20ac=\u20ac#\u20ac",
    # A backslash ends the authority of a special URL, as in browsers.
    "https://evil.com\\@good.com/",
    "http://example.com\\path\\to?q=\\#\\",
    "https:\\\\example.com/x",
    "https:///example.com/three-slashes",
    # Escapes a canonical path keeps, and a query that ";" does not split.
    "http://example.com/aVW%25Oa'N/%3Bx%3b/%2F%3F",
    "http://example.com/q?=+$,/;?",
    "http://example.com/?a=1;b=2&c",
    "http://example.com/a/./b/../../c/%2e%2E/d/.",
    "http://[::0:1]/a/../b",
    "http://example.com:80/",
    "https://example.com:443",
    "http://0x7f.1/x",
    # Hosts through IDNA 2003 with the deviations kept: capital and small
    # sharp s, final and capital sigma, joiners, symbols, right-to-left
    # labels, ideographic dots, a non-ASCII label spelled "xn--", and hosts
    # the codec refuses (kept as written).
    "https://STRA\u1e9eE.de/\u1e9e",
    "http://\u0391\u03a3.\u03b1\u03c2.example/",
    "http://a\u200db.example/",
    "http://\u2603.example/",
    "http://\u0627\u0644\u0639\u0631\u0628\u064a\u0629.example/",
    "http://\u00e9\u3002example/",
    "http://xn--\u00e9.example/",
    "http://.\u00e9xample.com:80/?q=\u00e9",
    "http://\u00ad\u00c9x\ufb01.example/",
    # Brackets: in the user info they are ordinary characters; a bracketed
    # future-format address of a special URL loses them.
    "https://us[er]:pa[ss]@example.com:8080/",
    "sc://us[er]@[::1]/x",
    "http://[v1.x]/",
    # A non-special URL whose path starts with "//" keeps its empty authority.
    "sc:////x",
    "sc:///..//x",
    "sc:/a/..//b",
]
# The query and fragment in a page's encoding: UTF-16 has no ASCII in common.
SAFE_ENCODINGS = ["utf-8", "cp1252", "utf-16-le"]
REQUEST_URLS = [
    "http://example.com/ajax.html#!key=value",
    "http://example.com/ajax.html?k1=v1&_escaped_fragment_=old&k2=v2&_escaped_fragment_=x#!key=value",
    "http://example.com/ajax.html#!",
    "http://example.com/ajax.html#key=value",
    "http://example.com/caf\u00e9?q=caf\u00e9#!s=\u00e9",
    "example.com/no-scheme",
    "about:blank",
    "data:text/plain,hi",
]


def canonical_cases():
    out = []
    for u in URLS:
        case = {"in": u,
                "canonical": canonicalize_url(u),
                "keep_fragments": canonicalize_url(u, keep_fragments=True),
                "drop_blank": canonicalize_url(u, keep_blank_values=False),
                "safe": {}}
        for enc in SAFE_ENCODINGS:
            try:
                case["safe"][enc] = safe_url_string(u, encoding=enc)
            except (UnicodeError, ValueError) as e:
                case["safe"][enc] = None
        out.append(case)
    return out


def request_cases():
    out = []
    for u in REQUEST_URLS:
        case = {"in": u}
        for enc in SAFE_ENCODINGS:
            try:
                case[enc] = {"ok": scrapy.Request(u, encoding=enc).url}
            except ValueError as e:
                case[enc] = {"error": str(e)}
        out.append(case)
    return out


ROBOTS = {
    "groups": (
        "User-agent: *\n"
        "Disallow: /private/\n"
        "Allow: /private/open\n"
        "Disallow: /*.php$\n"
        "Disallow: /tmp*/x\n"
        "Crawl-delay: 2.5\n"
        "\n"
        "User-agent: scrapy\n"
        "User-agent: other-bot\n"
        "Disallow: /\n"
        "Allow: /public\n"
        "Allow: /docs/index.html\n"
        "Crawl-delay: 7\n"
        "\n"
        "User-agent: googlebot-news\n"
        "Disallow: /news/\n"
        "Sitemap: https://example.com/sitemap.xml\n"
        "sitemap:/relative-sitemap.xml.gz\n"
        "Host: example.com\n",
        [("https://example.com/private/x", "Mozilla/5.0"),
         ("https://example.com/private/open/page", "Mozilla/5.0"),
         ("https://example.com/index.php", "Mozilla/5.0"),
         ("https://example.com/index.php?x=1", "Mozilla/5.0"),
         ("https://example.com/tmp123/x/y", "Mozilla/5.0"),
         ("https://example.com/tmp/y", "Mozilla/5.0"),
         ("https://example.com/anything", AGENT),
         ("https://example.com/public/a", AGENT),
         ("https://example.com/docs/", AGENT),
         ("https://example.com/docs/index.html", AGENT),
         ("https://example.com/docs/other", AGENT),
         ("https://example.com/x", "Other-Bot/1.0"),
         ("https://example.com/news/today", "Googlebot-News"),
         ("https://example.com/news/today", "Googlebot"),
         ("/private/x", "any")]),
    "ties_and_escapes": (
        "user-agent: *\n"
        "disallow: /page\n"
        "allow: /page\n"
        "Disallow: /a%2fb\n"
        "Disallow: /%7Euser\n"
        "Disallow: /caf\u00e9\n"
        "Disallow: /dollar$in/middle\n"
        "Allow: /*/open$\n"
        "Disallow: /*/\n"
        "Disallow: /q?id=\n",
        [("http://h/page", "x"), ("http://h/pages", "x"), ("http://h/a%2Fb", "x"),
         ("http://h/a/b", "x"), ("http://h/~user/x", "x"), ("http://h/%7euser", "x"),
         ("http://h/caf%C3%A9/menu", "x"), ("http://h/caf\u00e9", "x"),
         ("http://h/dollar$in/middle", "x"), ("http://h/dollar%24in/middle", "x"),
         ("http://h/d/open", "x"), ("http://h/d/open/more", "x"), ("http://h/d/closed", "x"),
         ("http://h/q?id=1", "x"), ("http://h/q", "x"), ("http://h/", "x")]),
    "odd_lines": (
        "# comment only\n"
        "Disallow: /before-any-agent\n"
        "User agent *\n"
        "Disallow /no-colon\n"
        "disallow /lowercase-no-colon\n"
        "Dissallow: /misspelt # trailing comment\n"
        "Crawl-delay: soon\n"
        "User-agent: bot*\n"
        "Disallow: /bots\n"
        "Unknown: x\n"
        "User-agent: late\n"
        "Disallow: /late\n"
        "Disallow:\n"
        "Allow:\n",
        [("http://h/before-any-agent", "x"), ("http://h/no-colon", "x"),
         ("http://h/lowercase-no-colon", "x"), ("http://h/misspelt", "x"),
         ("http://h/bots", "bot"), ("http://h/bots", "mybot/1"), ("http://h/bots", "b"),
         ("http://h/late", "late"), ("http://h/late", "bot")]),
    "crlf_and_empty_agent": (
        "User-agent: a\r\nUser-agent: b\r\nDisallow: /ab\r\n\r\n"
        "User-agent: c\rDisallow: /c\r",
        [("http://h/ab", "a"), ("http://h/ab", "b"), ("http://h/c", "c"),
         ("http://h/ab", "c"), ("http://h/c", "a")]),
    "empty": ("", [("http://h/x", "x")]),
    "wildcards_and_slashes": (
        "User-agent: *\n"
        "Disallow: //folder/*\n"
        "Disallow: /*s=\n"
        "allow: */p\n"
        "disallow: */*.htm\n"
        "Disallow: relative\n"
        "Disallow: https://example.com/abs\n"
        "Disallow: /robots.txt\n"
        "Disallow: /end$\n"
        "Disallow: /sp ace\n"
        "Crawl-delay: -1\n"
        "\n"
        "User-agent: bot\n"
        "Disallow: /bot-only\n"
        "Crawl-delay: 1_5\n",
        [("http://h/", "x"), ("http://h//folder/a", "x"), ("http://h/folder/a", "x"),
         ("http://h/?s=asd", "x"), ("http://h/search?q=1&s=2", "x"), ("http://h/a/p", "x"),
         ("http://h/x/page.htm", "x"), ("http://h/x/page.html", "x"), ("http://h/relative", "x"),
         ("http://h/https://example.com/abs", "x"), ("http://h/robots.txt", "x"),
         ("http://h/end", "x"), ("http://h/end/more", "x"), ("http://h/sp%20ace", "x"),
         ("http://h/sp ace", "x"), ("http://h/bot-only", "mybot/1"), ("http://h/bot-only", "my-bot/1"),
         ("http://h/bot-only", "bot/2"), ("http://h/bot-only", "a bot")]),
    "site_wide_lines": (
        "Sitemap: https://example.com/s1.xml\n"
        "User-agent: a\n"
        "Host: example.com\n"
        "User-agent: b\n"
        "Disallow: /ab\n"
        "Sitemap https://example.com/s2.xml\n"
        "Unknown:value\n"
        "User-agent: c\n"
        "Disallow: /c\n",
        [("http://h/ab", "a"), ("http://h/ab", "b"), ("http://h/c", "c"), ("http://h/ab", "c")]),
}
AGENTS_FOR_DELAY = ["Mozilla/5.0", AGENT, "x", "late", "bot"]


def robots_cases():
    out = {}
    for name, (text, queries) in ROBOTS.items():
        rp = protego.Protego.parse(text)
        out[name] = {
            "text": text,
            "can_fetch": [[u, a, rp.can_fetch(u, a)] for u, a in queries],
            "crawl_delay": [[a, rp.crawl_delay(a)] for a in AGENTS_FOR_DELAY],
            "sitemaps": list(rp.sitemaps),
            "host": rp.preferred_host,
            "sitemap_urls": list(sitemap_urls_from_robots(text, base_url="https://example.com/robots.txt")),
        }
    return out


SITEMAPS = {
    "urlset": b"""<?xml version="1.0" encoding="UTF-8"?>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9"
        xmlns:xhtml="http://www.w3.org/1999/xhtml">
  <url>
    <loc> https://example.com/en/page </loc>
    <lastmod>2024-01-01</lastmod>
    <xhtml:link rel="alternate" hreflang="de" href="https://example.com/de/page?a=1&amp;b=&#233;"/>
    <xhtml:link rel="alternate" hreflang="fr" href="https://example.com/fr/page"/>
    <xhtml:link rel="alternate" hreflang="xx"/>
  </url>
  <url><loc>https://example.com/a?x=1&amp;y=2</loc><priority>0.5</priority><loc>https://example.com/second-loc</loc></url>
  <url><lastmod>2024-01-02</lastmod></url>
  <url><loc><![CDATA[https://example.com/cdata]]></loc></url>
  <url><loc>https://example.com/com<!-- note -->ment</loc></url>
  <!-- a comment between entries -->
  <url><loc>https://example.com/empty-child</loc><changefreq/></url>
</urlset>""",
    "index": b"""<?xml version="1.0" encoding="UTF-8"?>
<sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <sitemap><loc>https://example.com/sitemap1.xml.gz</loc><lastmod>2024-01-01</lastmod></sitemap>
  <sitemap><loc>https://example.com/sitemap2.xml</loc></sitemap>
</sitemapindex>""",
    "no_namespace_latin1": b"""<?xml version="1.0" encoding="ISO-8859-1"?>
<urlset><url><loc>https://example.com/caf\xe9</loc></url></urlset>""",
    "entities_not_expanded": b"""<?xml version="1.0"?>
<!DOCTYPE urlset [
  <!ENTITY lol "lol">
  <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
  <!ENTITY ext SYSTEM "file:///etc/passwd">
]>
<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">
  <url><loc>https://example.com/&lol2;</loc></url>
  <url><loc>&ext;https://example.com/x</loc></url>
  <url><loc>https://example.com/plain</loc></url>
</urlset>""",
    "broken": b"""<urlset><url><loc>https://example.com/1</loc></url><url><loc>https://example.com/2""",
    "other_root": b"""<rss><channel><item><loc>https://example.com/x</loc></item></channel></rss>""",
}


def sitemap_cases():
    out = {}
    for name, body in SITEMAPS.items():
        s = Sitemap(body)
        entries = [[[k, v] for k, v in d.items() if k != "alternate"] + ([["alternate", d["alternate"]]] if "alternate" in d else [])
                   for d in s]
        out[name] = {"body": b64(body), "type": s.type, "entries": entries,
                     "locs": list(iterloc(iter(Sitemap(body)))),
                     "locs_alt": list(iterloc(iter(Sitemap(body)), True))}
    return out


PAGES = {
    "basic": ("https://example.com/dir/page.html", "text/html; charset=utf-8", """<html><head><title>t</title></head><body>
<a href="/abs">1</a> <a href=" rel/x?b=2&amp;a=1 ">2</a> <a href="https://other.org/p#frag">3</a>
<a href="https://other.org/p#other">4</a> <a href="mailto:x@y">5</a> <a href="javascript:void(0)">6</a>
<a href="ftp://ftp.example.com/f">7</a> <a href="file.pdf">8</a> <a href="IMAGE.JPG">9</a>
<a href="archive.tar.gz">10</a> <a href="/.hidden">11</a> <a>no href</a> <a href="">empty</a>
<map><area href="/area-link" alt="x"></map> <link href="/not-a-link.css"> <img src="/img.png">
<a href="//cdn.example.net/lib">12</a> <a href="/r\u00e9sum\u00e9 page?q=\u00e9">13</a>
<a href="http://[::1">bad ipv6</a>
<A HREF="/upper">14</A> <a href="#top">15</a> <a href="?only=query">16</a>
<a href="/abs">dup</a> <a href="/ABS">case</a>
</body></html>""".encode("utf-8")),
    "base_href": ("http://example.com/a/b/c", "text/html", b"""<html><head>
<!-- <base href="http://commented.example/"> -->
<base href="http://base.example/x/y/">
</head><body><a href="z">1</a><a href="../up">2</a><a href="/root">3</a></body></html>"""),
    "latin1": ("http://example.com/", "text/html; charset=iso-8859-1",
               b"<html><body><a href='/caf\xe9?q=caf\xe9'>caf\xe9</a></body></html>"),
    "meta_charset": ("http://example.com/", "text/html",
                     b"<html><head><meta charset='windows-1252'></head><body><a href='/\x80?e=\x80'>e</a></body></html>"),
    "bad_port": ("http://example.com/", "text/html",
                 b"<a href='/kept'>1</a><a href='http://h:99999/'>bad port</a><a href='/also-kept'>2</a>"),
    "no_html_root": ("http://example.com/x/", "text/html", b"<a href=one>1</a><a href=two>2</a>"),
    "schemes": ("http://example.com/d/", "text/html",
                b"<a href='ftp://ftp.example.com/pub/f.txt'>ftp</a><a href='file:///etc/passwd'>file</a>"
                b"<a href='FILE:///tmp/x'>upper</a><a href='ftps://h/x'>ftps</a><a href='ws://h/x'>ws</a>"
                b"<a href='https://evil.com\\@good.com/'>backslash</a><a href='https://example.com'>bare</a>"
                b"<a href='ftp://ftp.example.com/pub/f.txt#x'>dup</a>"),
}
# Characters an HTML parser may drop, raw and as references, and references
# to no character; the last href holds a private-use one.
ODD_CHARACTER_PAGES = {
    "odd_characters": ("http://example.com/d/", "text/html; charset=utf-8",
                       b"".join(b"<a href='" + h + b"'>t&#1;x\x02</a>" for h in [
                           b"/r1&#1;b", b"/r2\x01b", b"/r3&#;b", b"/r4&#x;b", b"/r5&#0;b", b"/r6&#xD800;b",
                           b"/r7&#x110000;b", b"/r8&#xFFFF;b", b"/r9\xef\xbf\xbeb", b"/r10\x0cb&#12;",
                           b"/r11\x1fb", b"\x01/r12", b"/r13\x0c", b"/r14\rb&#13;",
                           b"/r15\xee\x80\x80b&#1;"])),
}


def link_cases(pages):
    out = {}
    for name, (url, ctype, body) in pages.items():
        resp = HtmlResponse(url, headers={"Content-Type": ctype}, body=body)
        case = {"url": url, "content_type": ctype, "body": b64(body),
                "hrefs": resp.css("a::attr(href)").getall()}
        try:
            case["default"] = [l.url for l in LinkExtractor().extract_links(resp)]
            case["canonical"] = [l.url for l in LinkExtractor(canonicalize=True).extract_links(resp)]
        except ValueError as e:
            case["error"] = str(e)
        out[name] = case
    return out


BODIES = [
    ("", b"plain ascii"),
    ("", b"utf-8 \xc3\xa9"),
    ("", b"latin-1 \xe9"),
    ("", b"undefined in cp1252 \x81\xe9"),
    ("text/html; charset=ISO-8859-1", b"caf\xe9"),
    ("text/html; charset=utf-8", b"bad \xe9 utf-8"),
    ("text/html; charset=bogus", b"<meta charset=\"utf-8\">\xc3\xa9"),
    ("text/html", b"\xef\xbb\xbfbom \xc3\xa9"),
    ("text/html; charset=cp1252", b"\xff\xfeb\x00o\x00m\x00"),
    ("text/html", b"<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-2\"></head>\xb1"),
    ("text/html", b"<?xml version=\"1.0\" encoding=\"koi8-r\"?><p>\xc1</p>"),
    ("text/html", b"<body><meta charset=utf-8>\xe9"),
    ("text/html; charset=\"utf-16\"", "quoted".encode("utf-16-be")),
    ("text/html; charset=shift_jis", "\u65e5\u672c".encode("cp932")),
    ("text/html", b"< meta charset=\"iso-8859-5\">\xd0"),
    ("text/html", b"<meta charset=\"iso-8859-5\">\xd0"),
    ("text/html", b"<  meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">\xc1"),
    ("text/html", b"<!-- <meta charset=\"koi8-r\"> --><meta charset=\"iso-8859-5\">\xd0"),
    ("text/html", b"<!--->x<meta charset=\"koi8-r\">\xc1<!-- <meta charset=\"iso-8859-5\">"),
]
# A page's own declaration, read as browsers pre-scan a page.
_META = b"<meta charset=utf-8>"
DECLARED = [
    # Attribute order and repeats: a non-empty charset attribute decides,
    # the first of each name counts, content needs the Content-Type pragma.
    b'<meta http-equiv="Content-Type" content="text/html; charset=gbk" charset="koi8-r">',
    b'<meta charset="" http-equiv="content-type" content="text/html; charset=gbk">',
    b'<meta charset="bogus" http-equiv="content-type" content="text/html; charset=gbk">',
    b'<meta charset="" charset="utf-8">',
    b'<meta charset=big5 charset=utf-8>',
    b'<meta content="" content="charset=gbk" http-equiv="content-type">',
    b'<meta http-equiv=" Content-Type\n" content="charset = gbk;x">',
    b'<meta http-equiv="content-type;" content="charset=gbk">',
    b'<meta http-equiv="refresh" content="0; url=/?charset=big5">',
    b'<meta http-equiv="content-type" content="charsetx charset=gbk">',
    b'<meta http-equiv="content-type" content="charset=\'gbk\'">',
    b'<meta http-equiv="content-type" content="charset=gbk,x">',
    b'<meta http-equiv=content-type content="charset=gbk',
    b'<meta charset="utf-8', b'<meta charset=utf-8/>', b"<META/CHARSET='KOI8-R'>", b"<metacharset=utf-8>",
    # Only the Encoding Standard's labels, and the substitutions browsers make.
    b'<meta charset="latin_1">', b'<meta charset=" windows-1251 ">', b'<meta charset="utf-16be">',
    b'<meta charset="x-user-defined">', b'<meta charset="iso-2022-kr">',
    # Markup that hides a "<meta": attribute values, comments, raw text.
    b'<img alt="<meta charset=big5>"><meta charset="utf-8">',
    b"</p title='<meta charset=big5>'>", b'<p title=<meta charset="big5">', b'<p a=">"<meta charset=big5>',
    b'<meta name="a" content="<!--"><meta charset="utf-8">',
    b'<!-- --!><meta charset=utf-8>', b'<!-- -- ><meta charset=utf-8>', b'<!--!><meta charset=big5>',
    b'<!--><meta charset=big5>', b'<!-- x --><meta charset="big5">',
    b'<script>"<meta charset=big5>"</script><meta charset=utf-8>', b'<SCRIPT/><meta charset=big5></SCRIPT >' + _META,
    b'<style><meta charset=big5>', b'<title a="</title>"><meta charset=big5></title>', b'<textarea><meta charset=big5></textarea>',
    b'<noscript><meta charset=big5></noscript>', b'<!doctype <meta charset=big5>>' + _META, b'< meta charset=big5>',
    # XML declarations: only at the very start, quoted, the first encoding.
    b'<?xml version="1.0" encoding="koi8-r"?><meta charset=utf-8>', b'<?xml version=">" ENCODING=\'koi8-r\'',
    b'<?xml version="1.0" foo="encoding=\'big5\'" encoding="koi8-r"?>', b'<?xml version="1.0" encoding=koi8-r?>',
    b'<?xml version="1.0" encoding="bogus"?>' + _META, b'<?xml version="<meta charset=big5>"?>',
    b' <?xml version="1.0" encoding="koi8-r"?>', b'\xef\xbb\xbf<?xml version="1.0" encoding="koi8-r"?>',
    b'<?xmlversion="1.0" encoding="koi8-r"?>', b'<?xml encoding="utf-16"?>',
    # How far: past 1024 bytes only while no tag outside a head was seen.
    b"x" * 5000 + _META, b"<p>" + b"x" * 1020 + _META, b"<p>" + b"x" * 1021 + _META,
    b"<head><title>t</title><script>s</script><link rel=x>" + b" " * 3000 + _META,
    b"<head></head>" + b" " * 2000 + _META, b"</p>" + b" " * 2000 + _META, b"<body>" + b" " * 2000 + _META,
    b"x" * 1020 + b"<meta name=" + b"a" * 3000 + b" charset=utf-8>",
]
# The Encoding Standard's labels, one encoding a line.
WEB_LABELS = """
unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8
866 cp866 csibm866 ibm866
csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2
csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3
csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4
csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988
arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987
csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 iso_8859-7:1987 sun_eu_greek
csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 iso_8859-8:1988 visual
csiso88598i iso-8859-8-i logical
csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6
iso-8859-13 iso8859-13 iso885913
iso-8859-14 iso8859-14 iso885914
csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9
iso-8859-16
cskoi8r koi koi8 koi8-r koi8_r
koi8-ru koi8-u
csmacintosh mac macintosh x-mac-roman
dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874
cp1250 windows-1250 x-cp1250
cp1251 windows-1251 x-cp1251
ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252
cp1253 windows-1253 x-cp1253
cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 windows-1254 x-cp1254
cp1255 windows-1255 x-cp1255
cp1256 windows-1256 x-cp1256
cp1257 windows-1257 x-cp1257
cp1258 windows-1258 x-cp1258
x-mac-cyrillic x-mac-ukrainian
chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk
gb18030
big5 big5-hkscs cn-big5 csbig5 x-x-big5
cseucpkdfmtjapanese euc-jp x-euc-jp
csiso2022jp iso-2022-jp
csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis
cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 windows-949
csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement
unicodefffe utf-16be
csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le
x-user-defined
""".split()
# Every label as written, then Python's codec names and aliases, and
# spellings only one of the two registries reads.
LABELS = sorted(set(WEB_LABELS) | set(encodings.aliases.aliases) |
                {m.name for m in pkgutil.iter_modules(encodings.__path__)}) + [
    "UTF-8", "ISO-8859-1", "US-ASCII", "ISO_8859-15", " Latin-1", " utf 8 ", "\tGB_2312-80\x0c",
    "ISO-2022-KR", "windows_31j", "x_sjis", "windows_874", "x user defined", "utf-7", "UTF_7",
    "bogus", "iso8859.1", "gb18030_2000", "MAC_CYRILLIC"]
TYPES = [
    ({"Content-Type": "text/html; charset=utf-8"}, "http://h/x", b""),
    ({"Content-Type": "TEXT/XML"}, "http://h/x", b""),
    ({"Content-Type": "application/rss+xml"}, "http://h/x", b""),
    ({"Content-Type": "application/json"}, "http://h/x", b""),
    ({"Content-Type": "text/plain"}, "http://h/x", b""),
    ({"Content-Type": "application/pdf"}, "http://h/x.html", b""),
    ({"Content-Type": "application/octet-stream"}, "http://h/sitemap.xml", b""),
    ({"Content-Type": "text/html", "Content-Encoding": "gzip"}, "http://h/x", b"<html>"),
    ({"Content-Disposition": "attachment; filename=\"report.xml\""}, "http://h/x", b""),
    ({}, "http://h/sitemap.xml.gz", b"<?xml"),
    ({}, "http://h/page.HTM", b""),
    ({}, "http://h/robots.txt", b""),
    ({}, "http://h/x?y.html", b"<p>text</p>"),
    ({}, "http://h/x", b"<HTML><body>"),
    ({}, "http://h/x", b"<?xml version='1.0'?><a/>"),
    ({}, "http://h/x", b"<!DOCTYPE html><p>"),
    ({}, "http://h/x", b"just text"),
    ({}, "http://h/x", b"\x01binary"),
    ({}, "http://h/x", b"nul \x00 is text"),
]


def type_name(cls):
    # A JsonResponse is a TextResponse that can also parse itself as JSON.
    return {"Response": "binary", "TextResponse": "text", "JsonResponse": "text", "HtmlResponse": "html",
            "XmlResponse": "xml"}[cls.__name__]


def encoding_cases():
    bodies = []
    for ctype, body in BODIES:
        headers = {"Content-Type": ctype} if ctype else {}
        r = TextResponse("http://h/", headers=headers, body=body)
        bodies.append({"content_type": ctype, "body": b64(body), "encoding": r.encoding, "text": r.text})
    types = [{"headers": h, "url": u, "body": b64(b),
              "type": type_name(responsetypes.from_args(headers=Headers(h), url=u, body=b))}
             for h, u, b in TYPES]
    return {"bodies": bodies, "labels": [[l, resolve_encoding(l)] for l in LABELS], "types": types,
            "declared": [[b64(b), html_body_declared_encoding(b)] for b in DECLARED]}


def main():
    goldens = {"canonical": canonical_cases(), "request_urls": request_cases(), "robots": robots_cases(),
               "sitemaps": sitemap_cases(), "links": link_cases(PAGES),
               "odd_character_links": link_cases(ODD_CHARACTER_PAGES),
               "encodings": encoding_cases()}
    out = pathlib.Path(__file__).with_name("goldens.json")
    out.write_text(json.dumps(goldens, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
