"""Utility functions for vector database indexer operations."""
from vorn_tessary._native import indexer_vector_utils as _utils

create_datastore_instance = _utils.create_datastore_instance
redact_em_invoker_kwargs = _utils.redact_em_invoker_kwargs

__all__ = ["create_datastore_instance", "redact_em_invoker_kwargs"]
