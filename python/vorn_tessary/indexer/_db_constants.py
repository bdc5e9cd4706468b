"""Names the vector and full-text indexer modules share: each module offers
all of them (`from ... import *` takes the names of __all__)."""
from vorn_datastore import exceptions as _e
from vorn_datastore.data_store import ChromaDataStore, ElasticsearchDataStore, OpenSearchDataStore

ESConnectionError = _e.ElasticsearchConnectionError
ESConnectionTimeout = _e.ElasticsearchConnectionTimeout
OSConnectionError = _e.OpenSearchConnectionError
OSConnectionTimeout = _e.OpenSearchConnectionTimeout
HttpxConnectError = _e.HttpxConnectError
HttpxConnectTimeout = _e.HttpxConnectTimeout
HttpxTimeoutException = _e.HttpxTimeoutException
ESNotFoundError = _e.ElasticsearchNotFoundError
OSNotFoundError = _e.OpenSearchNotFoundError

DEFAULT_DATA_STORE_MAP = {
    "chroma": ChromaDataStore,
    "elasticsearch": ElasticsearchDataStore,
    "opensearch": OpenSearchDataStore,
}
DEFAULT_RETRYABLE_EXCEPTIONS = [ESConnectionError, ESConnectionTimeout, OSConnectionError,
                                OSConnectionTimeout, HttpxConnectError, HttpxConnectTimeout,
                                HttpxTimeoutException]
METADATA_FILE_ID_KEY = "metadata.file_id"
METADATA_CHUNK_ID_KEY = "metadata.chunk_id"
CHUNK_IDENTITY_METADATA_KEYS = ("chunk_id", "file_id")

DEFAULT_BATCH_SIZE = 100
DEFAULT_MAX_RETRIES = 3
DEFAULT_CACHE_SIZE = 128

__all__ = [
    "CHUNK_IDENTITY_METADATA_KEYS", "DEFAULT_BATCH_SIZE", "DEFAULT_CACHE_SIZE", "DEFAULT_DATA_STORE_MAP",
    "DEFAULT_MAX_RETRIES", "DEFAULT_RETRYABLE_EXCEPTIONS", "ESConnectionError", "ESConnectionTimeout",
    "ESNotFoundError", "HttpxConnectError", "HttpxConnectTimeout", "HttpxTimeoutException",
    "METADATA_CHUNK_ID_KEY", "METADATA_FILE_ID_KEY", "OSConnectionError", "OSConnectionTimeout",
    "OSNotFoundError"]
