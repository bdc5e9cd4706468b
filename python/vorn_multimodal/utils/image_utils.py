"""Pictures behind media content."""
from typing import Optional, Tuple

from vorn_tessary._native import multimodal as _mm


async def get_image_binary(content: str) -> Tuple[bytes, Optional[str]]:
    """The picture's bytes and the type a data URI names (None for plain
    Base64). URLs are never fetched: they raise ValueError, as does text
    that is not Base64."""
    return _mm.get_image_binary(content)


__all__ = ["get_image_binary"]
