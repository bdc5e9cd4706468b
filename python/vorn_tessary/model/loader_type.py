"""The LoaderType enumeration and the router key `LOADER_TYPE_KEY`."""
from enum import StrEnum

from vorn_tessary._native import model as _model

LOADER_TYPE_KEY, _members = _model.ENUMS["LoaderType"]
LoaderType = StrEnum("LoaderType", _members, module=__name__, qualname="LoaderType")
LoaderType.__doc__ = 'The loader types a router answers under "loader_type"; members compare and hash as their values.'
