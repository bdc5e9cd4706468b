#!/usr/bin/python3
"""A regulation PDF into the embedded knowledge graph and back.

PDF -> MuPDFLoader -> IDRegulationParser -> IDRegulationChunker ->
IDRegulationGraphDataGenerator -> GraphIndexer on the embedded SQLite graph
store; then reads a page of the file's chunks back.

    PYTHONPATH=build/python /usr/bin/python3 examples/regulation_graph_road.py \
        regulation.pdf graph.db [index_name]
"""
import pathlib
import sys

from vorn_datastore.graph import SqliteGraphCapability
from vorn_tessary.chunker.id_regulation import IDRegulationChunker
from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator
from vorn_tessary.indexer.graph.regulation import GraphIndexer
from vorn_tessary.loader.pdf import MuPDFLoader
from vorn_tessary.parser.id_regulation import IDRegulationParser


def graph_chunks(pdf_path, file_id):
    """The regulation's chunks with their graph nodes and edges."""
    elements = MuPDFLoader().load(str(pdf_path))
    parsed = IDRegulationParser().parse(elements)
    chunks = IDRegulationChunker().chunk(parsed, file_id=file_id)
    return IDRegulationGraphDataGenerator().generate(chunks)


def index_regulation(indexer, pdf_path, file_id=None):
    """Indexes one PDF under `file_id` (its stem by default); answers the
    indexer's result and the chunks written."""
    file_id = file_id or pathlib.Path(pdf_path).stem
    chunks = graph_chunks(pdf_path, file_id)
    return indexer.index_file_chunks(chunks, file_id), chunks


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-2].strip(), file=sys.stderr)
        return 2
    pdf, db = argv[0], argv[1]
    indexer = GraphIndexer(SqliteGraphCapability(db), argv[2] if len(argv) == 3 else "regulations")
    result, _ = index_regulation(indexer, pdf)
    print(result)
    if not result["success"]:
        return 1
    page = indexer.get_file_chunks(pathlib.Path(pdf).stem, page=0, size=5)
    for chunk in page["chunks"]:
        print(chunk["metadata"]["chunk_id"], chunk["text"][:60].replace("\n", " "))
    print(page["pagination"])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
