#!/usr/bin/python3
"""Indonesian regulation PDFs into the embedded knowledge graph, and what a
legal reader asks first read back from it.

Each PDF goes MuPDFLoader -> IDRegulationParser -> IDRegulationChunker ->
IDRegulationGraphDataGenerator -> GraphIndexer on the embedded SQLite graph
store in GRAPH_FILE. Then, from the chunks the indexer reads back
(get_file_chunks), it prints for each regulation its identity (type,
number, year, subject, dates), its chapters and articles, the articles an
amendment changes (and how), and the regulations it amends, rests on or
revokes. A PDF in which no chapter or article is found is reported as no
regulation, and one that cannot be read (missing, damaged, not a PDF) is
named with its reason; nothing of either is stored, the others are read,
and the exit status is 1.

    examples/regulation_graph_road.py GRAPH_FILE REGULATION.pdf... [--index NAME]

examples/make_sample_regulation.py writes two fictional regulations to try
it on: one and the regulation that amends it.
"""
import argparse
import logging
import os
import pathlib
import sys

from vorn_datastore.graph import SqliteGraphCapability
from vorn_tessary.chunker.id_regulation import IDRegulationChunker
from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator
from vorn_tessary.exceptions import BaseTessaryError
from vorn_tessary.indexer.graph.regulation import GraphIndexer
from vorn_tessary.loader.pdf import MuPDFLoader
from vorn_tessary.parser.id_regulation import IDRegulationParser
from vorn_tessary.utils.id_regulation.constants import STRUCTURAL_ANCHOR_STRUCTURES


class NoRegulation(Exception):
    """The PDF holds no chapter, article or other numbered provision."""


class Unreadable(Exception):
    """The PDF could not be read: missing, damaged, not a PDF."""


class Warnings(logging.Handler):
    """The library's warnings while it works, kept to be named or shown."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.records = []

    def emit(self, record):
        self.records.append(record)


def load_pdf(pdf_path):
    """The PDF's elements; raises Unreadable, naming why, for a file that is
    missing or that the loader cannot read. The loader's warning about such
    a file is the reason given, not a line of its own."""
    if not os.path.exists(pdf_path):
        raise Unreadable(f"{pdf_path}: no such file")
    if not os.path.isfile(pdf_path):
        raise Unreadable(f"{pdf_path}: not a file")
    warnings = Warnings()
    logging.getLogger().addHandler(warnings)
    try:
        elements = MuPDFLoader().load(str(pdf_path))
    except (OSError, BaseTessaryError) as e:
        said = [r.getMessage() for r in warnings.records]
        prefix = f"Failed to read {pdf_path}: "
        why = next((m[len(prefix):] for m in said if m.startswith(prefix)), f"{type(e).__name__}: {e}")
        raise Unreadable(f"{pdf_path}: {why}") from e
    finally:
        logging.getLogger().removeHandler(warnings)
    for r in warnings.records:
        print(r.getMessage(), file=sys.stderr)
    return elements


def graph_chunks(pdf_path, file_id):
    """The regulation's chunks with their graph nodes and edges; raises
    Unreadable when the PDF cannot be loaded, NoRegulation when the parser
    finds no structure in it."""
    elements = load_pdf(pdf_path)
    parsed = IDRegulationParser().parse(elements)
    if not any(e["metadata"].get("regulation_structure") in STRUCTURAL_ANCHOR_STRUCTURES for e in parsed):
        raise NoRegulation(f"{pathlib.Path(pdf_path).name}: no chapter, article or numbered provision found; "
                           "is it an Indonesian regulation with a text layer?")
    chunks = IDRegulationChunker().chunk(parsed, file_id=file_id)
    return IDRegulationGraphDataGenerator().generate(chunks)


def index_regulation(indexer, pdf_path, file_id=None):
    """Indexes one PDF under `file_id` (its stem by default); answers the
    indexer's result and the chunks written."""
    file_id = file_id or pathlib.Path(pdf_path).stem
    chunks = graph_chunks(pdf_path, file_id)
    return indexer.index_file_chunks(chunks, file_id), chunks


def stored_chunks(indexer, file_id, size=100):
    """Every chunk of the file, in order, read back page by page."""
    out, page = [], 0
    while True:
        answer = indexer.get_file_chunks(file_id, page=page, size=size)
        out += answer["chunks"]
        if not answer["pagination"]["has_next"]:
            return out
        page += 1


def describe(chunks):
    """What a legal reader asks first, from the stored chunks: lines of text."""
    m = chunks[0]["metadata"]
    lines = [f"{m.get('regulation_id')}: {m.get('legislation_type')} number {m.get('regulation_number')}, "
             f"year {m.get('regulation_year')}",
             f"  about: {m.get('about')}",
             f"  signed {m.get('issue_date')}, enacted {m.get('enacted_date')}, "
             f"in force {m.get('effective_date')}"]
    chapters, articles = [], []
    for c in chunks:
        md = c["metadata"]
        if md.get("section_type") not in ("body", "closing") or md.get("amendment_item_number") is not None:
            continue
        chapter = (md.get("chapter"), md.get("chapter_title"))
        if chapter[0] and chapter not in chapters:
            chapters.append(chapter)
        if md.get("article") and md["article"] not in articles:
            articles.append(md["article"])
    if chapters:
        lines.append("  chapters: " + "; ".join(f"{n} {t or ''}".strip() for n, t in chapters))
    if articles:
        lines.append("  articles: " + ", ".join(articles))
    changes = []
    for c in chunks:
        md = c["metadata"]
        if md.get("section_type") == "body" and md.get("operation") and md.get("target_article"):
            change = f"Pasal {md['target_article']} ({md['operation']})"
            if change not in changes:
                changes.append(change)
    if changes:
        lines.append(f"  changes in {m.get('amends_regulation')}: " + ", ".join(changes))
    for label, key in (("amends", "amends_regulations"), ("rests on", "legal_bases"),
                       ("revokes", "revokes_regulations")):
        if m.get(key):
            lines.append(f"  {label}: " + ", ".join(m[key]))
    return lines


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("graph_file", help="the embedded graph store's file (made when missing)")
    ap.add_argument("pdfs", nargs="+", help="regulation PDFs")
    ap.add_argument("--index", default="regulations", help="the index name inside the graph file")
    a = ap.parse_args(argv)
    indexer = GraphIndexer(SqliteGraphCapability(a.graph_file), a.index)
    failed = 0
    for pdf in a.pdfs:
        file_id = pathlib.Path(pdf).stem
        try:
            result, _ = index_regulation(indexer, pdf, file_id)
        except NoRegulation as e:
            print(f"not a regulation: {e}", file=sys.stderr)
            failed += 1
            continue
        except Unreadable as e:
            print(f"cannot read {e}", file=sys.stderr)
            failed += 1
            continue
        if not result["success"]:
            print(f"{pdf}: indexing failed: {result.get('error_message')}", file=sys.stderr)
            failed += 1
            continue
        print(f"{pathlib.Path(pdf).name}: {result['total']} chunks, {result['nodes_written']} nodes, "
              f"{result['edges_written']} edges")
        print("\n".join(describe(stored_chunks(indexer, file_id))))
        print()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
