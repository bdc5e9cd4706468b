"""Helpers every chunker shares: base chunk metadata and the text splitter."""
from vorn_tessary._native import chunker as _chunker

ORIGINAL_FILE_METADATA = _chunker.ORIGINAL_FILE_METADATA
RecursiveCharacterTextSplitter = _chunker.RecursiveCharacterTextSplitter
create_base_chunk_metadata = _chunker.create_base_chunk_metadata
build_text_splitter = _chunker.build_text_splitter
