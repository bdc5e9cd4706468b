"""OSTRAVisionOCRRawLoader: the OSTRA vision OCR service's JSON result for
one PDF, and the per-call options that shape its request."""
from vorn_tessary._native import loader_pdf_cloud as _loader_pdf_cloud

OSTRAVisionOCRRawLoader = _loader_pdf_cloud.OSTRAVisionOCRRawLoader

RAW_LOADER_KEYS = frozenset({"timeout", "username", "password", "api_key", "endpoint"})

# The service's protocol: endpoint, time limits, job statuses and messages.
_DEFAULT_ENDPOINT = _loader_pdf_cloud._DEFAULT_ENDPOINT
_DEFAULT_TIMEOUT_SECONDS = _loader_pdf_cloud._DEFAULT_TIMEOUT_SECONDS
_DUMMY_CALLBACK_URL = _loader_pdf_cloud._DUMMY_CALLBACK_URL
_INITIAL_POLL_INTERVAL_SECONDS = _loader_pdf_cloud._INITIAL_POLL_INTERVAL_SECONDS
_MAX_POLL_INTERVAL_SECONDS = _loader_pdf_cloud._MAX_POLL_INTERVAL_SECONDS
_POLL_HTTP_TIMEOUT_SECONDS = _loader_pdf_cloud._POLL_HTTP_TIMEOUT_SECONDS
_STATUS_QUEUED = _loader_pdf_cloud._STATUS_QUEUED
_STATUS_PENDING = _loader_pdf_cloud._STATUS_PENDING
_STATUS_FINISHED = _loader_pdf_cloud._STATUS_FINISHED
_STATUS_FAILED = _loader_pdf_cloud._STATUS_FAILED
_STATUS_FILE_INVALID_FORMAT = _loader_pdf_cloud._STATUS_FILE_INVALID_FORMAT
_IN_PROGRESS_STATUSES = _loader_pdf_cloud._IN_PROGRESS_STATUSES
_FINAL_STATUSES = _loader_pdf_cloud._FINAL_STATUSES
_AUTH_FAILURE_HTTP_STATUSES = _loader_pdf_cloud._AUTH_FAILURE_HTTP_STATUSES
_UNAUTHORIZED_MESSAGE = _loader_pdf_cloud._UNAUTHORIZED_MESSAGE
_REQUEST_FAILED_MESSAGE = _loader_pdf_cloud._REQUEST_FAILED_MESSAGE

__all__ = ["OSTRAVisionOCRRawLoader", "RAW_LOADER_KEYS"]
