"""Abstract base class for request handler."""
from vorn_tessary.request_handler.base_request_handler import BaseRequestHandler

__all__ = ["BaseRequestHandler"]
