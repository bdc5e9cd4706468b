"""Builders of converters."""
from vorn_multimodal.builder.modality_converter_builder import build_modality_converter

__all__ = ["build_modality_converter"]
