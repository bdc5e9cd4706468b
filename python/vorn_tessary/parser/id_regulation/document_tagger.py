"""The tagging walks of the regulation structure parser, one per document
family, the dispatch between them and the list-shape recovery."""
from typing import Any, Dict, List, Optional

from vorn_tessary import _native
from vorn_tessary.parser.id_regulation.models import IDRegulationParserMetadata, LegislationType
from vorn_tessary.parser.id_regulation.parser_utils import build_document_metadata

_n = _native.parser_id_regulation_parser

INSTRUCTION_LEGISLATION_TYPES = frozenset({LegislationType.INPRES, LegislationType.INMEN})

Elements = List[Dict[str, Any]]


def tag_elements(elements: Elements, regulation_metadata: IDRegulationParserMetadata) -> Elements:
    return _n.tag_elements(elements, build_document_metadata(regulation_metadata))


def tag_official_memorandum_elements(elements: Elements, regulation_metadata: IDRegulationParserMetadata,
                                     opens_at: Optional[int] = None) -> Elements:
    return _n.tag_official_memorandum_elements(elements, build_document_metadata(regulation_metadata), opens_at)


def tag_decision_elements(elements: Elements, regulation_metadata: IDRegulationParserMetadata,
                          opens_at: Optional[int] = None) -> Elements:
    return _n.tag_decision_elements(elements, build_document_metadata(regulation_metadata), opens_at)


def tag_instruction_elements(elements: Elements, regulation_metadata: IDRegulationParserMetadata,
                             opens_at: Optional[int] = None) -> Elements:
    return _n.tag_instruction_elements(elements, build_document_metadata(regulation_metadata), opens_at)


def retag_without_declaration(elements: Elements, regulation_metadata: IDRegulationParserMetadata,
                              tagged: Elements) -> Elements:
    out = _n.retag_without_declaration(elements, build_document_metadata(regulation_metadata), tagged)
    return tagged if out == tagged else out


def tag_by_legislation_type(elements: Elements, regulation_metadata: IDRegulationParserMetadata) -> Elements:
    return _n.tag_by_legislation_type(elements, build_document_metadata(regulation_metadata))
