"""Attachments: images sent with a prompt."""
from vorn_tessary._native import inference as _native

Attachment = _native.Attachment

__all__ = ["Attachment"]
