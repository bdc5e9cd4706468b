"""The structured-element chunker."""
from vorn_tessary.chunker.structured_element.structured_element_chunker import (
    StructuredElementChunker,
)

__all__ = ["StructuredElementChunker"]
