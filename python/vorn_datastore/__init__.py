"""Data stores: the embedded SQLite store, Chroma over HTTP, OpenSearch and Elasticsearch; the
result cache loaders keep their results in."""
from vorn_datastore.data_store import (BaseDataStore, ChromaDataStore, ElasticsearchDataStore,
                                       OpenSearchDataStore)
from vorn_datastore.filter import F, Filter, QueryOptions
from vorn_tessary._native.datastore import BaseHybridCache, SQLiteHybridCache

__all__ = ["BaseDataStore", "ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore",
           "F", "Filter", "QueryOptions", "BaseHybridCache", "SQLiteHybridCache"]
