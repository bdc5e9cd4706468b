"""The ConverterType enumeration and the router key `CONVERTER_TYPE_KEY`."""
from enum import StrEnum

from vorn_tessary._native import model as _model

CONVERTER_TYPE_KEY, _members = _model.ENUMS["ConverterType"]
ConverterType = StrEnum("ConverterType", _members, module=__name__, qualname="ConverterType")
