"""The records of one regulation chunk."""
from dataclasses import dataclass, field
from typing import Any, Optional

from vorn_tessary.utils.id_regulation.constants import CitationType


@dataclass
class ClauseData:
    clause_number: str
    text: str


@dataclass
class CitationData:
    citation_type: CitationType
    raw: str
    article: Optional[str]
    clause: Optional[str]
    source_clause: Optional[str] = None


@dataclass
class ChunkArticleMetadata:
    chapter_number: Optional[str]
    chapter_title: Optional[str]
    part_number: Optional[str]
    part_title: Optional[str]
    paragraph_number: Optional[str]
    paragraph_title: Optional[str]
    subparagraph_number: Optional[str]
    subparagraph_title: Optional[str]
    article_number: Optional[str]
    page: Optional[int]
    clauses: list
    section_type: str
    amendment_item_number: Optional[int] = None
    operation: Any = None
    target_article_number: Optional[str] = None
    amendment_group_level: Optional[str] = None
    amendment_group_number: Optional[str] = None
    amendment_group_title: Optional[str] = None
    amendment_group_parent_chapter_number: Optional[str] = None
    amendment_group_parent_part_number: Optional[str] = None
    amendment_group_parent_paragraph_number: Optional[str] = None
    amends_regulation_id: Optional[str] = None
    annex_number: Optional[str] = None
    citations: list = field(default_factory=list)
    position: list = field(default_factory=list)


@dataclass
class RegulationChunk:
    text: str
    regulation_metadata: Any
    metadata: ChunkArticleMetadata
    sub_chunk_index: Optional[int] = None
