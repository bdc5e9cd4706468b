"""IDRegulationChunker: tagged regulation elements into article chunks."""
from vorn_tessary._native import chunker_id_regulation as _native

DEFAULT_MAX_CHUNK_CHARS = _native.DEFAULT_MAX_CHUNK_CHARS
IDRegulationChunker = _native.IDRegulationChunker
