"""The regulation article groupers and the helpers the chunker applies to a group."""
from vorn_tessary.chunker.id_regulation.grouper.amendment_grouper import group_by_article_amendment
from vorn_tessary.chunker.id_regulation.grouper.omnibus_grouper import group_by_article_omnibus, is_omnibus
from vorn_tessary.chunker.id_regulation.grouper.standard_grouper import group_by_article
from vorn_tessary.chunker.id_regulation.grouper.utils import (
    ELEMENT_JOIN_SEPARATOR,
    ArticleGroup,
    detect_article_section_type,
    extract_clauses,
    join_text,
    page_of,
    positions_of,
)

__all__ = [
    "ELEMENT_JOIN_SEPARATOR",
    "ArticleGroup",
    "detect_article_section_type",
    "extract_clauses",
    "group_by_article",
    "group_by_article_amendment",
    "group_by_article_omnibus",
    "is_omnibus",
    "join_text",
    "page_of",
    "positions_of",
]
