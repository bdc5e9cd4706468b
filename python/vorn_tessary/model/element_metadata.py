"""The element metadata record and the source-type vocabulary."""
from vorn_tessary._native import model as _model

globals().update(_model.SOURCE_TYPES)
ElementMetadata = _model.ElementMetadata
