"""HTMLBaseLoader: the HTML loaders' entry, and the constants of its source
resolution."""
from vorn_tessary._native import loader_html as _native

# The URL reported for HTML text, and for a downloaded-page record whose
# metadata names no "source".
DEFAULT_SOURCE_URL = "result"
# The suffix (any case) of a file read first as a downloaded-page record.
JSON_EXTENSION = ".json"

HTMLBaseLoader = _native.HTMLBaseLoader

__all__ = ["HTMLBaseLoader", "DEFAULT_SOURCE_URL", "JSON_EXTENSION"]
