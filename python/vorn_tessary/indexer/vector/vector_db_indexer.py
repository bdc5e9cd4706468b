"""The vector indexer: embeds chunk text and keeps chunks with their vectors in a store."""
from vorn_tessary._native import indexer_vector as _native
from vorn_tessary.indexer import BaseIndexer
from vorn_tessary.indexer._db_constants import (  # noqa: F401
    CHUNK_IDENTITY_METADATA_KEYS, DEFAULT_DATA_STORE_MAP, DEFAULT_RETRYABLE_EXCEPTIONS,
    ESConnectionError, ESConnectionTimeout, ESNotFoundError, HttpxConnectError,
    HttpxConnectTimeout, HttpxTimeoutException, METADATA_CHUNK_ID_KEY, METADATA_FILE_ID_KEY,
    OSConnectionError, OSConnectionTimeout, OSNotFoundError)

DEFAULT_BATCH_SIZE = 100
DEFAULT_MAX_RETRIES = 3
DEFAULT_CACHE_SIZE = 128
EM_INVOKER_KWARGS_KEY = "em_invoker_kwargs"

VectorDBIndexer = _native.VectorDBIndexer
BaseIndexer.register(VectorDBIndexer)

__all__ = ["VectorDBIndexer"]
