"""The stateless primitives of the regulation structure parser."""
from typing import Any, Dict, Iterator, List, Tuple

from vorn_tessary import _native
from vorn_tessary.utils.id_regulation.utils import resolve_inline_title
from vorn_tessary.parser.id_regulation.models import IDRegulationParserMetadata, LegislationType

_n = _native.parser_id_regulation

is_page_boilerplate = _n.is_page_boilerplate
is_page_boilerplate_element = _n.is_page_boilerplate_element
_build_page_boilerplate_element = _n.build_page_boilerplate_element
_coerce_to_page_number = _n.coerce_to_page_number


def is_page_foot_catchword(subparagraph_match: Any) -> bool:
    """True when a SUBPARAGRAPH_RE match has no inline title that reads as
    one: a page-foot catchword such as "Subparagraf 2 . . .". Takes the
    match of the Python constant (an re.Match) or of the native tagger."""
    title = subparagraph_match.group(2)
    return title is not None and resolve_inline_title(title) is None
_read_element_page_position = _n.read_element_page_position
_find_densest_page_band = _n.find_densest_page_band
_build_page_furniture_key = _n.build_page_furniture_key
mark_repeated_page_furniture = _n.mark_repeated_page_furniture
collect_content_texts = _n.collect_content_texts
count_structural_anchors = _n.count_structural_anchors
has_structure = _n.has_structure
presplit_at_article_boundaries = _n.presplit_at_article_boundaries
presplit_official_memorandum_inline_sub_points = _n.presplit_official_memorandum_inline_sub_points
presplit_at_annex_headings = _n.presplit_at_annex_headings
_split_text_at_bare_annex_heading = _n.split_text_at_bare_annex_heading
match_annex_heading = _n.match_annex_heading
has_later_body_header = _n.has_later_body_header
should_allow_loose_annex_heading = _n.should_allow_loose_annex_heading
match_article_header = _n.match_article_header
is_regulation_article_header = _n.is_regulation_article_header
match_explanation_article = _n.match_explanation_article
_match_explanation_angka_number = _n.match_explanation_angka_number
is_explanation_angka_catchword = _n.is_explanation_angka_catchword
is_amendment_explanation_item_boundary = _n.is_amendment_explanation_item_boundary
_is_explanation_page_chrome = _n.is_explanation_page_chrome
is_enactment_tail_start = _n.is_enactment_tail_start
match_amendment_directive = _n.match_amendment_directive
resolve_amendment_operation = _n.resolve_amendment_operation
extract_amendment_target = _n.extract_amendment_target
read_directive_scope = _n.read_directive_scope
is_tetap_only = _n.is_tetap_only
match_amendment_container = _n.match_amendment_container
match_amendment_group_header = _n.match_amendment_group_header
read_point_marker = _n.read_point_marker
read_ordinal_marker = _n.read_ordinal_marker
_find_list_body_end = _n.find_list_body_end
_find_preamble_block_end = _n.find_preamble_block_end

_NATIVE_READERS = {read_point_marker: "point", read_ordinal_marker: "ordinal"}
PREFERRED_MARKER_KIND = {t: kind for t in LegislationType if (kind := _n.preferred_marker_kind(t)) is not None}


def build_document_metadata(regulation_metadata: IDRegulationParserMetadata) -> Dict[str, Any]:
    """The fifteen document-level metadata entries of a record, in field order."""
    return _n.build_document_metadata(regulation_metadata)


def iter_content_elements(elements: List[Dict[str, Any]], result: List[Dict[str, Any]],
                          document_metadata: Dict[str, Any]) -> Iterator[Tuple[int, Dict[str, Any]]]:
    """(content index, element) for each content element; boilerplate copies
    are appended to `result` as the walk passes them."""
    index = 0
    elements = list(elements)
    for element, boilerplate in zip(elements, _n.page_boilerplate_flags(elements)):
        if boilerplate:
            result.append(_build_page_boilerplate_element(element, document_metadata))
            continue
        yield index, element
        index += 1


def find_longest_marker_run(texts: List[str], read_marker) -> Any:
    """Content index of the first marker of the longest ascending list run."""
    return _n.find_longest_marker_run(texts, _NATIVE_READERS.get(read_marker, read_marker))


def extract_amendment_group_subject(directive_text: str):
    """The targeted group of a title directive, or None."""
    return _n.extract_amendment_group_subject(directive_text)
