#!/usr/bin/env python3
"""Writes the hand-made Google Docs documents of the tests beside this
script. Run it again after changing it; the files are committed.

  tabs_lists_tables.json  two tabs (the first with a child tab), a default
                          header, an ordered list running from the header
                          into the body, a footnote, a chart, an image whose
                          address is on this machine (refused by the URL
                          guard) and a table whose flagged header row sits
                          below a blank row.
"""
import json
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def run(text, url=None):
    style = {"link": {"url": url}} if url else {}
    return {"textRun": {"content": text, "textStyle": style}}


def para(*elements, **extra):
    return {"paragraph": dict({"elements": list(elements)}, **extra)}


def item(text, level=0):
    return para(run(text + "\n"), bullet={"listId": "ol", "nestingLevel": level})


def cell(text):
    return {"content": [para(run(text + "\n"))]}


def tabs_lists_tables():
    lists = {"ol": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"},
                                                         {"glyphType": "ALPHA"}]}}}
    table = {"rows": 3, "columns": 2, "tableRows": [
        {"tableCells": [cell(""), cell("")]},
        {"tableCells": [cell("Name"), cell("Qty")], "tableRowStyle": {"tableHeader": True}},
        {"tableCells": [cell("Bolts"), cell("007")]},
    ]}
    first = {
        "documentStyle": {"defaultHeaderId": "h"},
        "headers": {"h": {"content": [item("From the header")]}},
        "lists": lists,
        "footnotes": {"fn": {"content": [para(run("A note.\n"))]}},
        "inlineObjects": {
            "img": {"inlineObjectProperties": {"embeddedObject": {
                "title": "Local", "imageProperties": {"contentUri": "http://127.0.0.1:9/x.png"}}}},
            "chart": {"inlineObjectProperties": {"embeddedObject": {
                "title": "Sales", "linkedContentReference": {"sheetsChartReference": {"spreadsheetId": "S9"}}}}},
        },
        "body": {"content": [
            {"sectionBreak": {}},
            para(run("Title\n"), paragraphStyle={"namedStyleType": "HEADING_1", "headingId": "h.1"}),
            item("First"), item("Nested", 1), item("Second"),
            para(run("See "), run("the site", "https://example.test/"),
                 {"footnoteReference": {"footnoteId": "fn", "footnoteNumber": "1"}}, run(".\n")),
            para({"inlineObjectElement": {"inlineObjectId": "img"}},
                 {"inlineObjectElement": {"inlineObjectId": "chart"}}, run("\n")),
            {"table": table},
        ]},
    }
    return {
        "title": "Fixture", "documentId": "doc-1",
        "tabs": [
            {"tabProperties": {"title": "One"}, "documentTab": first,
             "childTabs": [{"tabProperties": {"title": "Child"},
                            "documentTab": {"lists": lists, "body": {"content": [item("Again")]}}}]},
            {"tabProperties": {"title": ""}, "documentTab": {"body": {"content": [para(run("Last\n"))]}}},
        ],
    }


def main():
    path = HERE / "tabs_lists_tables.json"
    path.write_text(json.dumps(tabs_lists_tables(), indent=1, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
