"""Data stores: the embedded SQLite store, Chroma over HTTP, OpenSearch and Elasticsearch."""
from vorn_datastore.data_store import (BaseDataStore, ChromaDataStore, ElasticsearchDataStore,
                                       OpenSearchDataStore)
from vorn_datastore.filter import F, Filter, QueryOptions

__all__ = ["BaseDataStore", "ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore",
           "F", "Filter", "QueryOptions"]
