"""RetryableDownloader: the base of the downloaders that reach a remote
service and retry its transient failures with exponential waits."""
import os
from typing import Any, Dict, Optional, Tuple, Type, Union

from vorn_core.utils.logger_manager import LoggerManager
from vorn_tessary._native import downloader as _native
from vorn_tessary.downloader.base_downloader import BaseDownloader

DEFAULT_MAX_RETRIES = 3
DEFAULT_TIMEOUT = None

RetryConfig = _native.RetryConfig
Retrying = _native.Retrying


class RetryableDownloader(BaseDownloader):
    """Base of the retrying downloaders: resolves the retry settings once,
    runs each network attempt through one retry executor and removes a
    half-written output file after a failure. Subclasses name their transport
    errors in NETWORK_RETRY_EXCEPTIONS and define download."""

    NETWORK_RETRY_EXCEPTIONS: Tuple[Type[BaseException], ...] = ()
    RETRYABLE_HTTP_STATUS_CODES: Tuple[int, ...] = (429, 500, 502, 503, 504)

    def __init__(self, retry_config: Union[RetryConfig, Dict[str, Any], None] = None):
        if not getattr(self, "logger", None):
            self.logger = LoggerManager().get_logger(type(self).__module__)
        self.retry_config = self._resolve_retry_config(retry_config)
        self._retry_executor = self._build_retry_executor()

    def _resolve_retry_config(self, retry_config: Union[RetryConfig, Dict[str, Any], None]) -> RetryConfig:
        if retry_config is None:
            return RetryConfig.model_validate({
                "max_retries": DEFAULT_MAX_RETRIES,
                "base_delay": 1.0,
                "max_delay": 10.0,
                "jitter": True,
                "timeout": DEFAULT_TIMEOUT,
                "retry_on_exceptions": self.NETWORK_RETRY_EXCEPTIONS,
            })
        if isinstance(retry_config, dict):
            fields = dict(retry_config)
            fields["retry_on_exceptions"] = self.NETWORK_RETRY_EXCEPTIONS
            return RetryConfig.model_validate(fields)
        return retry_config.model_copy(update={"retry_on_exceptions": self.NETWORK_RETRY_EXCEPTIONS})

    def _build_retry_executor(self) -> Retrying:
        config = self.retry_config

        def log_retry(attempt: int, attempts: int, wait: float, error: Optional[BaseException]) -> None:
            self.logger.warning("Request failed on attempt %s/%s. Retrying in %.2fs. Error: %s",
                                attempt, attempts, wait, error)

        return Retrying(config, retry=self._should_retry, before_sleep=log_retry)

    def _should_retry(self, exc: BaseException) -> bool:
        return isinstance(exc, tuple(self.retry_config.retry_on_exceptions))

    def _cleanup_file_on_error(self, output_file: str) -> None:
        if os.path.exists(output_file):
            try:
                os.remove(output_file)
            except Exception as error:
                self.logger.warning("Failed to clean up file %s: %s", output_file, error)


def failure_reason(error: BaseException) -> str:
    """The reason a failed request gives in a downloader's message: "HTTP "
    and the status for an error status, otherwise the error's class name."""
    response = getattr(error, "response", None)
    if response is not None and getattr(response, "status_code", None) is not None:
        return f"HTTP {response.status_code}"
    return type(error).__name__


__all__ = ["DEFAULT_MAX_RETRIES", "DEFAULT_TIMEOUT", "RetryConfig", "Retrying", "RetryableDownloader"]
