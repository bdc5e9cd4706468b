"""Data generators: derive data or metadata from chunks.

The image caption and PII generators need the optional extras "image" and
"pii"; they are loaded the first time they are asked for, so the package
loads without them."""
import importlib
from typing import Any

from vorn_tessary.data_generator.base_data_generator import BaseDataGenerator
from vorn_tessary.data_generator.chunk_relation_metadata_data_generator import ChunkRelationMetadataDataGenerator
from vorn_tessary.data_generator.llm_derived_element_data_generator import LLMDerivedElementDataGenerator
from vorn_tessary.data_generator.metadata_enrichment_data_generator import MetadataEnrichmentDataGenerator
from vorn_tessary.data_generator.regulation.id_regulation_graph_data_generator import IDRegulationGraphDataGenerator
from vorn_tessary.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    LLMTextRewriteDataGenerator,
)

_OPTIONAL_IMPORTS = {
    "ImageCaptionDataGenerator": (
        "vorn_tessary.data_generator.image_data_generator.image_caption_data_generator", "image"),
    "MultiModelImageCaptionDataGenerator": (
        "vorn_tessary.data_generator.image_data_generator.multi_model_image_caption_data_generator", "image"),
    "PIITextAnonymizationDataGenerator": (
        "vorn_tessary.data_generator.pii_data_generator.pii_text_anonymization_data_generator", "pii"),
}


def __getattr__(name: str) -> Any:
    if name not in _OPTIONAL_IMPORTS:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    module_path, extra = _OPTIONAL_IMPORTS[name]
    try:
        value = getattr(importlib.import_module(module_path), name)
    except ImportError as e:
        raise ImportError(f"'{name}' requires the '{extra}' extra. Install it with: "
                          f"`pip install \"vorn-tessary[{extra}]\"`") from e
    globals()[name] = value
    return value


__all__ = [
    "BaseDataGenerator",
    "ChunkRelationMetadataDataGenerator",
    "IDRegulationGraphDataGenerator",
    "ImageCaptionDataGenerator",
    "LLMDerivedElementDataGenerator",
    "LLMTextRewriteDataGenerator",
    "MetadataEnrichmentDataGenerator",
    "MultiModelImageCaptionDataGenerator",
    "PIITextAnonymizationDataGenerator",
]
