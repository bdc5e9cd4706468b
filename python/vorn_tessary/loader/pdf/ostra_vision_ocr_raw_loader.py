"""OSTRAVisionOCRRawLoader: the OSTRA vision OCR service's JSON result for
one PDF, and the per-call options that shape its request."""
from vorn_tessary._native import loader_pdf_cloud as _loader_pdf_cloud

OSTRAVisionOCRRawLoader = _loader_pdf_cloud.OSTRAVisionOCRRawLoader

RAW_LOADER_KEYS = frozenset({"timeout", "username", "password", "api_key", "endpoint"})

__all__ = ["OSTRAVisionOCRRawLoader", "RAW_LOADER_KEYS"]
