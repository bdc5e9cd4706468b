"""The ChunkerType enumeration and the router key `CHUNKER_TYPE_KEY`."""
from enum import StrEnum

from vorn_tessary._native import model as _model

CHUNKER_TYPE_KEY, _members = _model.ENUMS["ChunkerType"]
ChunkerType = StrEnum("ChunkerType", _members, module=__name__, qualname="ChunkerType")
ChunkerType.__doc__ = 'The chunker types a router answers under "chunker_type"; members compare and hash as their values.'
