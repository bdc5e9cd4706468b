"""The records a regulation tagging walk carries from one element to the next,
and the state transitions several call sites share. Every record starts with
each field at its default; collections are never shared between records."""
from dataclasses import dataclass, field
from typing import Dict, List, Optional, Set

from vorn_tessary.utils.id_regulation.constants import AmendmentGroupLevel, AmendmentOperation
from vorn_tessary.utils.id_regulation.utils import parse_roman_numeral


@dataclass
class HierarchyContext:
    """The BAB / Bagian / Paragraf / Subparagraf / Pasal position and the
    titles being gathered."""
    chapter_number: Optional[str] = None
    chapter_title: Optional[str] = None
    chapter_title_parts: List[str] = field(default_factory=list)
    part_number: Optional[str] = None
    part_title: Optional[str] = None
    part_title_parts: List[str] = field(default_factory=list)
    paragraph_number: Optional[str] = None
    paragraph_title: Optional[str] = None
    paragraph_title_parts: List[str] = field(default_factory=list)
    subparagraph_number: Optional[str] = None
    subparagraph_title: Optional[str] = None
    subparagraph_title_parts: List[str] = field(default_factory=list)
    article_number: Optional[str] = None
    collecting_chapter_title: bool = False
    collecting_part_title: bool = False
    collecting_paragraph_title: bool = False
    collecting_subparagraph_title: bool = False


@dataclass
class AmendmentState:
    """The open amendment container, its current item and quoted group."""
    container_article: Optional[str] = None
    host_articles: Set[str] = field(default_factory=set)
    document_amends_regulation: Optional[str] = None
    container_regulations: Dict[str, Optional[str]] = field(default_factory=dict)
    container_targets: Dict[str, Set[str]] = field(default_factory=dict)
    reached_first_roman: bool = False
    amendment_item_number: Optional[int] = None
    amendment_operation: Optional[AmendmentOperation] = None
    amendment_target: Optional[str] = None
    skipping_tetap: bool = False
    group_level: Optional[AmendmentGroupLevel] = None
    group_number: Optional[str] = None
    group_title: Optional[str] = None
    group_parent_chapter_number: Optional[str] = None
    group_parent_part_number: Optional[str] = None
    group_parent_paragraph_number: Optional[str] = None
    group_title_parts: List[str] = field(default_factory=list)
    collecting_group_title: bool = False


@dataclass
class ExplanationState:
    """The elucidation (PENJELASAN) section, its amendment items and nested
    Angka lists."""
    reached_explanation: bool = False
    in_pasal_demi_pasal: bool = False
    article_number: Optional[str] = None
    amendment_host_article: Optional[str] = None
    amendment_item_number: Optional[int] = None
    amendment_target: Optional[str] = None
    after_item_marker: bool = False
    amendment_item_inline_body: bool = False
    in_nested_angka: bool = False
    nested_angka_seen: Set[int] = field(default_factory=set)


@dataclass
class PointState:
    """The point list of a Surat Edaran."""
    seen_title: bool = False
    point_number: Optional[str] = None


@dataclass
class DecisionState:
    """The clause list of a Keputusan."""
    seen_declaration: bool = False
    clause_number: Optional[str] = None


@dataclass
class InstructionState:
    """The instruction list of an Instruksi."""
    seen_declaration: bool = False
    instruction_number: Optional[str] = None


@dataclass
class AnnexState:
    """The annex (LAMPIRAN) section."""
    reached: bool = False
    is_header: bool = False
    number: Optional[str] = None


def stop_title_collection(hierarchy: HierarchyContext) -> None:
    hierarchy.collecting_chapter_title = False
    hierarchy.collecting_part_title = False
    hierarchy.collecting_paragraph_title = False
    hierarchy.collecting_subparagraph_title = False


def is_collecting_title(hierarchy: HierarchyContext) -> bool:
    return (hierarchy.collecting_chapter_title or hierarchy.collecting_part_title
            or hierarchy.collecting_paragraph_title or hierarchy.collecting_subparagraph_title)


def reset_subparagraph(hierarchy: HierarchyContext) -> None:
    hierarchy.subparagraph_number = None
    hierarchy.subparagraph_title = None
    hierarchy.subparagraph_title_parts = []


def reset_paragraph(hierarchy: HierarchyContext) -> None:
    hierarchy.paragraph_number = None
    hierarchy.paragraph_title = None
    hierarchy.paragraph_title_parts = []
    reset_subparagraph(hierarchy)


def clear_amendment_item_context(amendment: AmendmentState) -> None:
    """Clears the current item's target and quoted group; the item number,
    the TETAP flag and the container fields stay."""
    amendment.amendment_operation = None
    amendment.amendment_target = None
    amendment.group_level = None
    amendment.group_number = None
    amendment.group_title = None
    amendment.group_parent_chapter_number = None
    amendment.group_parent_part_number = None
    amendment.group_parent_paragraph_number = None
    amendment.group_title_parts = []
    amendment.collecting_group_title = False


def start_nested_angka(explanation: ExplanationState, item_number: int) -> None:
    explanation.in_nested_angka = True
    explanation.nested_angka_seen = {item_number}


def record_nested_angka(explanation: ExplanationState, item_number: int) -> None:
    explanation.nested_angka_seen.add(item_number)


def clear_nested_angka(explanation: ExplanationState) -> None:
    explanation.in_nested_angka = False
    explanation.nested_angka_seen = set()


def is_in_amendment_container(amendment: AmendmentState) -> bool:
    return amendment.container_article is not None


def is_in_arabic_container(amendment: AmendmentState) -> bool:
    article = amendment.container_article
    return article is not None and parse_roman_numeral(article) is None


def close_amendment_container(amendment: AmendmentState) -> None:
    """Closes the container and wipes its item; the document-lifetime maps
    stay."""
    amendment.container_article = None
    amendment.amendment_item_number = None
    amendment.skipping_tetap = False
    clear_amendment_item_context(amendment)


def open_amendment_container(amendment: AmendmentState, article_number: Optional[str],
                             regulation_id: Optional[str]) -> None:
    """Closes any open container, then opens one for `article_number` and
    records which regulation it amends."""
    close_amendment_container(amendment)
    amendment.container_article = article_number
    if article_number is not None:
        amendment.container_regulations[article_number] = regulation_id


__all__ = ["HierarchyContext", "AmendmentState", "ExplanationState", "PointState",
           "DecisionState", "InstructionState", "AnnexState", "stop_title_collection",
           "is_collecting_title", "reset_subparagraph", "reset_paragraph",
           "clear_amendment_item_context", "start_nested_angka", "record_nested_angka",
           "clear_nested_angka", "is_in_amendment_container", "is_in_arabic_container",
           "open_amendment_container", "close_amendment_container"]
