#!/usr/bin/python3
"""The plain Python road a user would otherwise build, as the ranking test's
reference: PyMuPDF page texts, LangChain's RecursiveCharacterTextSplitter at
1,000 characters, sqlite3 FTS5 ranked by bm25, the question's words joined
by OR.

    python_road.py PDF_DIR QUESTIONS.json TOP [SITE_PACKAGES]
        prints, per question, its top (file, page) hits as JSON

Needs python3-fitz (Debian) and langchain-text-splitters from the test-only
environment (scripts/test-venv), whose site-packages SITE_PACKAGES names:
they join the path after Debian's.
"""
import json
import os
import re
import sqlite3
import sys


def build_index(pdf_dir):
    import fitz
    from langchain_text_splitters import RecursiveCharacterTextSplitter

    db = sqlite3.connect(":memory:")
    db.execute("CREATE VIRTUAL TABLE chunks USING fts5(text, file UNINDEXED, page UNINDEXED)")
    splitter = RecursiveCharacterTextSplitter(chunk_size=1000)
    for name in sorted(os.listdir(pdf_dir)):
        if not name.endswith(".pdf"):
            continue
        with fitz.open(os.path.join(pdf_dir, name)) as doc:
            for number, page in enumerate(doc, 1):
                for piece in splitter.split_text(page.get_text()):
                    db.execute("INSERT INTO chunks VALUES (?, ?, ?)", (piece, name, number))
    return db


def search(db, question, top):
    words = " OR ".join(f'"{w}"' for w in re.findall(r"\w+", question))
    rows = db.execute("SELECT file, page FROM chunks WHERE chunks MATCH ? ORDER BY bm25(chunks) LIMIT ?",
                      (words, top)).fetchall()
    return [[f, p] for f, p in rows]


def main(argv):
    pdf_dir, questions, top = argv[0], json.load(open(argv[1])), int(argv[2])
    sys.path += argv[3:]
    db = build_index(pdf_dir)
    print(json.dumps({q["id"]: search(db, q["question"], top) for q in questions}))


if __name__ == "__main__":
    main(sys.argv[1:])
