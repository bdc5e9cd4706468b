"""Data generators: derive data or metadata from chunks."""
from vorn_tessary.data_generator.base_data_generator import BaseDataGenerator
from vorn_tessary.data_generator.chunk_relation_metadata_data_generator import ChunkRelationMetadataDataGenerator
from vorn_tessary.data_generator.llm_derived_element_data_generator import LLMDerivedElementDataGenerator
from vorn_tessary.data_generator.metadata_enrichment_data_generator import MetadataEnrichmentDataGenerator
from vorn_tessary.data_generator.regulation.id_regulation_graph_data_generator import IDRegulationGraphDataGenerator

__all__ = [
    "BaseDataGenerator",
    "ChunkRelationMetadataDataGenerator",
    "IDRegulationGraphDataGenerator",
    "LLMDerivedElementDataGenerator",
    "MetadataEnrichmentDataGenerator",
]
