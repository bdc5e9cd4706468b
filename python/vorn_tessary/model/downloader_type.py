"""The DownloaderType enumeration and the router key `DOWNLOADER_TYPE_KEY`."""
from enum import StrEnum

from vorn_tessary._native import model as _model

DOWNLOADER_TYPE_KEY, _members = _model.ENUMS["DownloaderType"]
DownloaderType = StrEnum("DownloaderType", _members, module=__name__, qualname="DownloaderType")
DownloaderType.__doc__ = 'The downloader types a router answers under "downloader_type"; members compare and hash as their values.'
