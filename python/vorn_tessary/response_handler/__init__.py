"""Abstract base class for response handler."""
from vorn_tessary.response_handler.base_response_handler import BaseResponseHandler

__all__ = ["BaseResponseHandler"]
