"""The vector and full-text capabilities of a store."""
from vorn_tessary._native import datastore as _ds

BaseVectorCapability = _ds.BaseVectorCapability
BaseFulltextCapability = _ds.BaseFulltextCapability

__all__ = ["BaseVectorCapability", "BaseFulltextCapability"]
