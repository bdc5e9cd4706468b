"""IDRegulationParser: the legal structure of every element of an Indonesian
regulation, with the document's identity metadata on every element."""
from vorn_tessary import _native

_n = _native.parser_id_regulation_parser

IDRegulationParser = _n.IDRegulationParser
FILE_METADATA = _n.FILE_METADATA

__all__ = ["IDRegulationParser", "FILE_METADATA"]
