"""The records of one regulation chunk."""
from dataclasses import dataclass, field, make_dataclass
from typing import Any, Optional

from vorn_tessary.utils.id_regulation.constants import CitationType


@dataclass
class ClauseData:
    """One numbered clause of an article: its number and its text."""

    clause_number: str
    text: str


@dataclass
class CitationData:
    """A reference the chunk's text makes to an article or clause: its kind,
    the text as written, and the article, clause and citing clause it names."""

    citation_type: CitationType
    raw: str
    article: Optional[str]
    clause: Optional[str]
    source_clause: Optional[str] = None


# Where a group or chunk stands in its regulation: the eight hierarchy
# fields that an article group and a chunk's metadata both carry, in order.
_HIERARCHY_FIELDS = tuple((name, Optional[str]) for name in (
    "chapter_number", "chapter_title", "part_number", "part_title", "paragraph_number",
    "paragraph_title", "subparagraph_number", "subparagraph_title"))


def _record(name, module, doc, fields):
    """A dataclass named `name` of `module` with `fields` ((name, type) or
    (name, type, default)) in order, documented by `doc`."""
    cls = make_dataclass(name, fields)
    cls.__module__ = module
    cls.__doc__ = doc
    return cls


ChunkArticleMetadata = _record("ChunkArticleMetadata", __name__, """Where a chunk stands in its regulation: chapter, part, paragraph and
    subparagraph, article, page, clauses and section type, the amendment it
    belongs to, and the citations and positions it carries.""", [
    *_HIERARCHY_FIELDS,
    ("article_number", Optional[str]),
    ("page", Optional[int]),
    ("clauses", list),
    ("section_type", str),
    ("amendment_item_number", Optional[int], None),
    ("operation", Any, None),
    ("target_article_number", Optional[str], None),
    ("amendment_group_level", Optional[str], None),
    ("amendment_group_number", Optional[str], None),
    ("amendment_group_title", Optional[str], None),
    ("amendment_group_parent_chapter_number", Optional[str], None),
    ("amendment_group_parent_part_number", Optional[str], None),
    ("amendment_group_parent_paragraph_number", Optional[str], None),
    ("amends_regulation_id", Optional[str], None),
    ("annex_number", Optional[str], None),
    ("citations", list, field(default_factory=list)),
    ("position", list, field(default_factory=list)),
])


@dataclass
class RegulationChunk:
    """One chunk of a regulation: its text, the regulation's metadata, its
    own article metadata and its place among the sub-chunks of a group."""

    text: str
    regulation_metadata: Any
    metadata: ChunkArticleMetadata
    sub_chunk_index: Optional[int] = None
