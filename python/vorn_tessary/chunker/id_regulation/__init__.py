"""The Indonesian regulation chunker."""
from vorn_tessary.chunker.id_regulation.id_regulation_chunker import IDRegulationChunker

__all__ = ["IDRegulationChunker"]
