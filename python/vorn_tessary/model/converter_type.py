"""The ConverterType enumeration and the router key `CONVERTER_TYPE_KEY`."""
from enum import StrEnum

from vorn_tessary._native import model as _model

CONVERTER_TYPE_KEY, _members = _model.ENUMS["ConverterType"]
ConverterType = StrEnum("ConverterType", _members, module=__name__, qualname="ConverterType")
ConverterType.__doc__ = 'The converter types a router answers under "converter_type"; members compare and hash as their values.'
