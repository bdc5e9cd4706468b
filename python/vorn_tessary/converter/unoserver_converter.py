"""UnoserverConverter: converts documents through a LibreOffice conversion
server reached over XML-RPC at a host and port."""
import os
import uuid
import xmlrpc.client
from enum import Enum
from typing import Any, Union

from vorn_core.logging import LoggerManager
from vorn_tessary._native import converter as _native
from vorn_tessary.converter.base_converter import BaseConverter
from vorn_tessary.converter.exceptions import ConversionError
from vorn_tessary.exceptions import InvalidConfigError, RequestFailedError, SourceNotFoundError, UnsafePathError
from vorn_tessary.utils.exception_utils import normalize_errors

_TEMPORARY_OUTPUT_PREFIX = ".tmp"
# The seconds a conversion call may take, from sending the file to the last
# byte of the answer, unless the converter is given its own `timeout`.
DEFAULT_TIMEOUT = 600.0

_DIRECTORY_FAILED = ("The output directory could not be created. Please try again later, or "
                     "contact support if it keeps failing.")
_SERVICE_UNAVAILABLE = ("The conversion service is unavailable. Please try again later, or "
                        "contact support if it keeps failing.")
_SAVE_FAILED = ("The converted file could not be saved. Please try again later, or contact "
                "support if it keeps failing.")


class UnoserverHostLocation(str, Enum):
    """How files travel to and from the conversion server."""

    AUTO = "auto"  # paths for a loopback host, contents otherwise
    REMOTE = "remote"  # contents over XML-RPC
    LOCAL = "local"  # paths only: the server shares our file system


class UnoserverConverter(BaseConverter):
    """Converts a document into the format of the extension `convert_to`
    ("docx", "xlsx", ...) through a LibreOffice conversion server.

    The result is written beside a hidden temporary file in the output
    directory and moved into place in one rename, so a failed conversion
    leaves an earlier file of the same name untouched. A server that takes
    longer than `timeout` seconds (DEFAULT_TIMEOUT unless given) fails the
    conversion with RequestFailedError; Ctrl-C ends the wait at once.
    """

    @normalize_errors
    def __init__(self, host: str, port: int, convert_to: str,
                 host_location: Union[UnoserverHostLocation, str] = UnoserverHostLocation.REMOTE,
                 timeout: float = DEFAULT_TIMEOUT):
        self.logger = LoggerManager().get_logger(type(self).__name__)
        # The target becomes part of a file name: it must not lead elsewhere.
        if convert_to == ".." or any(c in convert_to for c in ("/", "\\", "\0")):
            raise UnsafePathError(component=type(self).__name__)
        self.host = host
        self.port = port
        self.convert_to = convert_to
        self.host_location = UnoserverHostLocation(host_location)
        if isinstance(timeout, bool) or not isinstance(timeout, (int, float)) or not timeout > 0:
            raise InvalidConfigError(f"timeout must be a number of seconds above 0, not {timeout!r}.",
                                     component=type(self).__name__)
        self.timeout = timeout
        self._uno_client = _native.UnoClient(server=host, port=str(port),
                                             host_location=self.host_location.value, timeout=float(timeout))

    @normalize_errors
    def convert(self, source: str, output: str, **kwargs: Any) -> str:
        """Convert `source` into the directory `output` (created when
        missing) and return the converted file's path."""
        component = type(self).__name__
        if not os.path.isfile(source):
            raise SourceNotFoundError(component=component)
        try:
            os.makedirs(output, exist_ok=True)
        except OSError as error:
            self.logger.warning("Failed to create the output directory: %s", error, exc_info=True)
            raise ConversionError(_DIRECTORY_FAILED, component=component, error=error) from error

        stem = os.path.splitext(os.path.basename(source))[0]
        final_path = os.path.join(output, f"{stem}.{self.convert_to}")
        temporary_path = os.path.join(
            output, f"{_TEMPORARY_OUTPUT_PREFIX}.{stem}.{uuid.uuid4().hex}.{self.convert_to}")
        self.logger.info("Converting %s to %s via unoserver", source, final_path)

        converted = False
        try:
            self._convert_to_temporary(source, temporary_path, final_path, component)
            converted = True
        finally:
            if not converted:
                self._cleanup_temporary_output(temporary_path)
        return final_path

    def _convert_to_temporary(self, source: str, temporary_path: str, final_path: str,
                              component: str) -> None:
        try:
            self._uno_client.convert(inpath=str(source), outpath=temporary_path,
                                     convert_to=self.convert_to)
            if not os.path.isfile(temporary_path) or os.path.getsize(temporary_path) == 0:
                raise ConversionError(
                    f"The conversion to {self.convert_to} produced no output. Please check the "
                    "file is valid and try again, or contact support if it keeps failing.",
                    component=component)
            os.replace(temporary_path, final_path)
        except (ConnectionError, TimeoutError, xmlrpc.client.ProtocolError) as error:
            self.logger.warning("The conversion service is unavailable: %s", error, exc_info=True)
            raise RequestFailedError(_SERVICE_UNAVAILABLE, component=component,
                                     error=error) from error
        except xmlrpc.client.Fault as error:
            self.logger.warning("Unoserver rejected the file: %s", error, exc_info=True)
            raise ConversionError(
                f"The file could not be converted to {self.convert_to}. It may be damaged, "
                "password-protected, or unsupported. Please check and try again, or contact "
                "support if it keeps failing.", component=component, error=error) from error
        except xmlrpc.client.ResponseError as error:
            # An answer past the size cap, nested too deep, with entities or
            # with contents that do not decode: never taken as a result.
            self.logger.warning("The conversion service sent an answer that cannot be read: %s",
                                error, exc_info=True)
            raise ConversionError(component=component, error=error) from error
        except OSError as error:
            self.logger.warning("Failed to save the converted file: %s", error, exc_info=True)
            raise ConversionError(_SAVE_FAILED, component=component, error=error) from error

    def _cleanup_temporary_output(self, temporary_output_path: str) -> None:
        try:
            if os.path.exists(temporary_output_path):
                os.remove(temporary_output_path)
                self.logger.debug("Deleted temporary conversion output: %s",
                                  temporary_output_path)
        except OSError as error:
            self.logger.warning("Failed to delete temporary conversion output %s: %s",
                                temporary_output_path, error)


__all__ = ["UnoserverConverter", "UnoserverHostLocation"]
