"""The ParserType enumeration and the router key `PARSER_TYPE_KEY`."""
from enum import StrEnum

from vorn_tessary._native import model as _model

PARSER_TYPE_KEY, _members = _model.ENUMS["ParserType"]
ParserType = StrEnum("ParserType", _members, module=__name__, qualname="ParserType")
ParserType.__doc__ = 'The parser types a router answers under "parser_type"; members compare and hash as their values.'
