"""ChunkRelationMetadataDataGenerator: each element as one chunk: file id, chunk ids, neighbour links and order, one chain in list order."""
from vorn_tessary._native import data_generator as _native

_CHUNK_RELATION_FIELDS = ("file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk")

ChunkRelationMetadataDataGenerator = _native.ChunkRelationMetadataDataGenerator

__all__ = ["ChunkRelationMetadataDataGenerator"]
