"""Store classes; each takes the options its constructor declares."""
from vorn_tessary._native import datastore as _ds

BaseDataStore = _ds.BaseDataStore
ChromaDataStore = _ds.ChromaDataStore
ElasticsearchDataStore = _ds.ElasticsearchDataStore
OpenSearchDataStore = _ds.OpenSearchDataStore

__all__ = ["BaseDataStore", "ChromaDataStore", "ElasticsearchDataStore", "OpenSearchDataStore"]
