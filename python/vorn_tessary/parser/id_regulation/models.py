"""The document-level identity of one regulation: legislation types, the
metadata record and its reader, and the porting of retired codes."""
import dataclasses
import datetime
import enum
from typing import Any, Dict, List, Optional, Union

from vorn_tessary import _native

_n = _native.parser_id_regulation

LegislationType = enum.StrEnum("LegislationType", _n.legislation_types(), module=__name__)
LegislationType.__doc__ = "Legislation-type codes as regulation ids cite them."
UNKNOWN_REGULATION_NUMBER = "UNKNOWN"


@dataclasses.dataclass
class IDRegulationParserMetadata:
    """The document-level metadata of one regulation."""

    title: str = ""
    regulation_number: str = UNKNOWN_REGULATION_NUMBER
    year: int = 0
    is_amendment: bool = False
    legislation_type: Union[LegislationType, str] = LegislationType.UNKNOWN
    legislation_sub_type: Optional[str] = None
    about: str = ""
    date: Optional[datetime.date] = None
    enacted_on: Optional[datetime.date] = None
    effective_date: Optional[datetime.date] = None
    amends_regulations: List[str] = dataclasses.field(default_factory=list)
    revokes_regulations: List[str] = dataclasses.field(default_factory=list)
    legal_bases: List[str] = dataclasses.field(default_factory=list)
    regulation_id: Optional[str] = None
    version_tag: Optional[str] = None

    @classmethod
    def from_element_metadata(cls, meta: Dict[str, Any]) -> "IDRegulationParserMetadata":
        """Reads the document-level keys of one element's metadata."""
        return cls(**_n.read_document_metadata(meta or {}))


def _parse_iso_date(value: Any) -> Optional[datetime.date]:
    if isinstance(value, datetime.date):  # a datetime is a date: returned as it is
        return value
    if isinstance(value, bytes):
        value = value.decode("utf-8")
    return _n.parse_iso_date(value)


port_legacy_legislation_type = _n.port_legacy_legislation_type
port_legacy_regulation_id = _n.port_legacy_regulation_id


def _port_legacy_regulation_ids(regulation_ids: Optional[List[Optional[str]]]) -> List[Optional[str]]:
    return [port_legacy_regulation_id(i) or i for i in regulation_ids or []]
