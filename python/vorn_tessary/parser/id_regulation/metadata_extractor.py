"""The identity of one Indonesian regulation read from its text: title,
number, year, subject, type and sub-type, dates, the regulations it amends,
revokes and rests on, its regulation id and version tag, with curated
overrides."""
import datetime
import os
from typing import Any, Dict, List, Optional, Tuple

from vorn_tessary import _native
from vorn_tessary.parser.id_regulation.models import IDRegulationParserMetadata, LegislationType

_n = _native.parser_id_regulation_metadata

_NUMBER_SCAN_WINDOW = 10000
_TITLE_SCAN_WINDOW = 3000
_HEADER_NUMBER_WINDOW = 1000
_TAIL_SCAN_WINDOW = 5000
_YEAR_SCAN_WINDOW = 500
_HEADER_SCAN_WINDOW = 2000
_SUB_TYPE_MAX_LENGTH = 80
_UNSTRUCTURED_WINDOW_MAX_LINES = 6
_AMENDMENT_CITATION_WINDOW = 160
_MIN_CANDIDATES_FOR_AMENDMENT = 2
_DATE_OVERRIDE_FIELDS = ("regulation_date", "regulation_enacted_on", "regulation_effective_date")
# Where an upper-cased heading ends (the preamble's first words), and the
# article heading line that bounds a revocation clause.
_PREAMBLE_BOUNDARY_RE = _n.PREAMBLE_BOUNDARY_RE
_REVOCATION_ARTICLE_BOUND_RE = _n.REVOCATION_ARTICLE_BOUND_RE

LEGISLATION_TYPES_WITH_SUB_TYPE_IN_ID = frozenset(
    {LegislationType.PERMEN, LegislationType.INMEN, LegislationType.PERBPJS})
_LEGISLATION_TYPE_KEYWORD_RULES = tuple(((keyword,), LegislationType(code)) for keyword, code in _n.keyword_rules())
_TYPE_TO_KEYWORD_VARIANTS: Dict[LegislationType, List[Tuple[str, ...]]] = {}
for _keywords, _type in _LEGISLATION_TYPE_KEYWORD_RULES:
    _TYPE_TO_KEYWORD_VARIANTS.setdefault(_type, []).append(_keywords)


def _date(value: Optional[str]) -> Optional[datetime.date]:
    return None if value is None else datetime.date.fromisoformat(value)


def _native_overrides(overrides: Optional[Dict[str, Any]]) -> Tuple[Dict[str, Any], Dict[str, Any]]:
    """The overrides with date objects as ISO texts, and those date objects."""
    plain = dict(overrides or {})
    kept = {}
    for key in _DATE_OVERRIDE_FIELDS:
        value = plain.get(key)
        if isinstance(value, datetime.date):
            kept[key] = value
            plain[key] = (value.date() if isinstance(value, datetime.datetime) else value).isoformat()
    return plain, kept


def _coerce_overrides(metadata_overrides: Dict[str, Any]) -> Dict[str, Any]:
    plain, kept = _native_overrides(metadata_overrides)
    out = _n.coerce_overrides(plain)
    for key in _DATE_OVERRIDE_FIELDS:
        if key in kept:
            out[key] = kept[key]
        elif isinstance(out.get(key), str):
            out[key] = _date(out[key])
    return out


def extract_regulation_metadata(full_text: str, pdf_path: "os.PathLike[str] | str",
                                metadata_overrides: Optional[Dict[str, Any]] = None) -> IDRegulationParserMetadata:
    """The document metadata record of one regulation's joined text."""
    plain, _ = _native_overrides(metadata_overrides)
    # The record's fifteen entries in field order, dates as ISO texts.
    entries = _n.extract_regulation_metadata(full_text, os.fspath(pdf_path), plain)
    record = IDRegulationParserMetadata(*entries.values())
    record.date, record.enacted_on, record.effective_date = (
        _date(record.date), _date(record.enacted_on), _date(record.effective_date))
    if "regulation_legislation_type" not in plain:
        record.legislation_type = LegislationType(record.legislation_type)
    return record


resolve_regulation_reference = _n.resolve_regulation_reference
_truncate_at_first_lowercase_line = _n.truncate_at_first_lowercase_line
_extract_regulation_number_candidates = _n.extract_regulation_number_candidates
_synthesize_number_year = _n.synthesize_number_year
_resolve_regulation_number = _n.resolve_regulation_number
_regulation_id_prefix = _n.regulation_id_prefix
_find_earliest_keyword_position = _n.find_earliest_keyword_position
_extract_legislation_sub_type = _n.extract_legislation_sub_type
_get_citation_year = _n.get_citation_year
_extract_legal_bases = _n.extract_legal_bases
_find_amendment_item_body_spans = _n.find_amendment_item_body_spans
_find_amendment_quoted_payload_spans = _n.find_amendment_quoted_payload_spans
_strip_amendment_item_body = _n.strip_amendment_item_body
_is_within = _n.is_within
_extract_amended_regulations = _n.extract_amended_regulations
_resolve_amended_id = _n.resolve_amended_id
_derive_amends_regulation = _n.derive_amends_regulation
_qualify_amends_regulation = _n.qualify_amends_regulation
_extract_revoked_regulations = _n.extract_revoked_regulations
_build_unstructured_revocation_window = _n.build_unstructured_revocation_window
_revoked_ids_in_window = _n.revoked_ids_in_window
_is_provision_scoped = _n.is_provision_scoped
_is_provision_scoped_after = _n.is_provision_scoped_after
_resolve_regulation_id_from_citation = _n.resolve_regulation_id_from_citation


def _build_regulation_id(legislation_type: str, regulation_number: str, year: int,
                         legislation_sub_type: Optional[str] = None) -> Optional[str]:
    return _n.build_regulation_id(str(legislation_type), regulation_number, year, legislation_sub_type)


def _extract_legislation_type(regulation_number: str, full_text: str) -> LegislationType:
    return LegislationType(_n.extract_legislation_type(regulation_number, full_text))


def _resolve_citation_legislation_type(item: str) -> LegislationType:
    return LegislationType(_n.resolve_citation_legislation_type(item))


def _parse_id_date(day: str, month_name: str, year: str) -> Optional[datetime.date]:
    return _date(_n.parse_id_date(day, month_name, year))


def _extract_dates(full_text: str, tail: str):
    return tuple(_date(d) for d in _n.extract_dates(full_text, tail))


def _build_version_tag(effective_date, enacted_on, signing_date, year: int) -> Optional[str]:
    return _n.build_version_tag(effective_date, enacted_on, signing_date, year)


def _search_tail_then_full(pattern, tail: str, full_text: str):
    return pattern.search(tail) or pattern.search(full_text)


__all__ = ["extract_regulation_metadata", "resolve_regulation_reference", "LEGISLATION_TYPES_WITH_SUB_TYPE_IN_ID"]
