"""StructuredElementChunker and the constants its chunking reads."""
from vorn_tessary._native import chunker as _chunker

NON_TEXT_STRUCTURE = _chunker.NON_TEXT_STRUCTURE
BOUNDARY_STRUCTURES = _chunker.BOUNDARY_STRUCTURES
default_text_splitter = _chunker.default_text_splitter
StructuredElementChunker = _chunker.StructuredElementChunker
