"""ClamAVVirusScanner: asks a ClamAV daemon whether a file is malicious."""
import os
from enum import Enum
from typing import Any, Optional, Union

from vorn_core.logging import LoggerManager
from vorn_tessary._native import virus_scanner as _native
from vorn_tessary.exceptions import VirusScanFailedError
from vorn_tessary.virus_scanner.base_virus_scanner import BaseVirusScanner
from vorn_tessary.virus_scanner.exceptions import MaliciousSourceError

# A scanner built without a time-out waits this long (seconds) for the
# connection and for each answer of the daemon, so a daemon that has stopped
# answering fails the scan instead of holding it for ever.
default_timeout = _native.default_timeout
set_default_timeout = _native.set_default_timeout

_CLAMAV_STATUS_FOUND = "FOUND"
_CLAMAV_STATUS_ERROR = "ERROR"
_CLAMAV_EMPTY_RESULT = ("ERROR", "No result")


class ClamAVMode(str, Enum):
    """How the daemon gets the file: streamed by us, or read by itself."""

    INSTREAM = "instream"
    SCAN = "scan"


class ClamAVScanError(RuntimeError):
    """The daemon could not scan the file (its ERROR status, or no answer)."""


class ClamAVVirusScanner(BaseVirusScanner):
    """Scans files with a ClamAV daemon over TCP.

    A detection raises MaliciousSourceError; a scan that cannot be completed
    (the daemon's ERROR, an empty answer, an unreachable daemon, an unreadable
    file, a time-out) is logged and raises VirusScanFailedError, so a file is
    never passed as clean unless the daemon said so.
    """

    def __init__(self, host: str, port: int, timeout: Optional[int] = None,
                 scan_mode: Union[ClamAVMode, str] = ClamAVMode.INSTREAM):
        self.clamd_client = _native.ClamdNetworkSocket(host=host, port=port, timeout=timeout)
        self.scan_mode = ClamAVMode(scan_mode)
        self.logger = LoggerManager().get_logger(type(self).__name__)

    def scan(self, source: str, **kwargs: Any) -> None:
        """Scans the file with the ClamAV daemon: returns when it is clean,
        raises MaliciousSourceError naming the signature when it is not, and
        VirusScanFailedError when the scan could not complete."""
        self.logger.info("Scanning source for viruses with ClamAV: %s", source)
        try:
            result = self._scan_source(source)
            self.logger.debug("ClamAV scan result: %s", result)
            if not result:
                status, reason = _CLAMAV_EMPTY_RESULT
            else:
                verdicts = [(status, reason) for status, reason in result.values()]
                # A detection anywhere in the reply wins; past that, one file has one verdict.
                for status, reason in verdicts:
                    if status == _CLAMAV_STATUS_FOUND:
                        raise MaliciousSourceError("Malicious source detected: " + str(reason))
                if len(verdicts) != 1:
                    raise ClamAVScanError(f"ClamAV answered {len(verdicts)} verdicts for one file: {result!r}")
                status, reason = verdicts[0]
            if status == _CLAMAV_STATUS_ERROR:
                self.logger.warning("ClamAV scan returned ERROR for %s. Reason: %s", source, reason)
                cause = ClamAVScanError(f"ClamAV scan returned ERROR: {reason}")
                raise VirusScanFailedError(component=type(self).__name__, error=cause) from cause
        except (MaliciousSourceError, VirusScanFailedError):
            raise
        except Exception as error:
            self.logger.error("Failed to scan %s due to unexpected error: %s", source, error,
                              exc_info=True)
            raise VirusScanFailedError(component=type(self).__name__, error=error) from error

    def _scan_source(self, source: str) -> Any:
        if self.scan_mode == ClamAVMode.INSTREAM:
            with open(source, "rb") as f:
                return self.clamd_client.instream(f)
        return self.clamd_client.scan(os.fsdecode(source))
