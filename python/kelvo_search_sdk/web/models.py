"""Request models of the web-page endpoint."""
from typing import Any, Dict, Optional


class GetWebPageRequest:
    """Asks for one web page: `source` (its URL), `return_html` (raw HTML when
    true, cleaned text when false) and `json_schema` (a JSON Schema for
    structured extraction, or None)."""

    def __init__(self, *, source: str, return_html: bool = False, json_schema: Optional[Dict[str, Any]] = None):
        if not isinstance(source, str):
            raise TypeError(f"source must be a str, not {type(source).__name__}")
        if json_schema is not None and not isinstance(json_schema, dict):
            raise TypeError(f"json_schema must be a dict or None, not {type(json_schema).__name__}")
        self.source = source
        self.return_html = return_html
        self.json_schema = json_schema

    def model_dump(self) -> Dict[str, Any]:
        return {"source": self.source, "return_html": self.return_html, "json_schema": self.json_schema}

    def __repr__(self) -> str:
        return (f"GetWebPageRequest(source={self.source!r}, return_html={self.return_html!r}, "
                f"json_schema={self.json_schema!r})")


__all__ = ["GetWebPageRequest"]
