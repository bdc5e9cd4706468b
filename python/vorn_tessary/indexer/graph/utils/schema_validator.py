"""Checks the knowledge-graph validation schema: entity type to the relation types allowed from it."""
from vorn_tessary import _native

validate_kg_schema = _native.indexer_graph_rag.validate_kg_schema

__all__ = ["validate_kg_schema"]
