"""The default chunk enrichers. They declare the enricher contract's types
(Element, list[Element] -> Element), so they can be passed as the
'enrich_chunk' option."""
from vorn_tessary._native import chunker as _chunker
from vorn_tessary.model.element import Element


def enrich_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Adds media, then PDF positions or audio/video transcripts."""
    return _chunker.enrich_chunk(chunk, elements)


def enrich_pdf_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Adds the coordinates and page numbers of the source elements."""
    return _chunker.enrich_pdf_chunk(chunk, elements)


def enrich_audio_chunk(chunk: Element, elements: list[Element]) -> Element:
    """Folds double line feeds and adds the sources' timed transcripts."""
    return _chunker.enrich_audio_chunk(chunk, elements)
