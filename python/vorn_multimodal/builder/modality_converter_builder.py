"""build_modality_converter: a converter for a pairing of modalities, a task
and an approach; further keywords are the converter's settings."""
from vorn_tessary._native import multimodal as _mm

build_modality_converter = _mm.build_modality_converter

__all__ = ["build_modality_converter"]
