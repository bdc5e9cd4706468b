"""JSONElementsLoader: a saved element list read back, optionally moved to a
new file id; JSON: the one file extension it accepts."""
from vorn_tessary._native import loader_json as _loader_json

JSON = _loader_json.JSON
JSONElementsLoader = _loader_json.JSONElementsLoader

__all__ = ["JSON", "JSONElementsLoader"]
