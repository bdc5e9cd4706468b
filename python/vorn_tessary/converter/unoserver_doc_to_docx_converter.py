"""UnoserverDocToDocxConverter: DOC to DOCX through a LibreOffice conversion
server."""
from typing import Union

from vorn_tessary.converter.unoserver_converter import DEFAULT_TIMEOUT, UnoserverConverter, UnoserverHostLocation
from vorn_tessary.utils.exception_utils import normalize_errors

_CONVERT_TO = "docx"


class UnoserverDocToDocxConverter(UnoserverConverter):
    """A UnoserverConverter whose target is always "docx".

    Deprecated: it goes in the next minor version; use UnoserverConverter
    with convert_to="docx".
    """

    @normalize_errors
    def __init__(self, host: str, port: int,
                 host_location: Union[UnoserverHostLocation, str] = UnoserverHostLocation.REMOTE,
                 timeout: float = DEFAULT_TIMEOUT):
        super().__init__(host, port, _CONVERT_TO, host_location, timeout)


__all__ = ["UnoserverDocToDocxConverter", "UnoserverHostLocation"]
