"""Text analysers (who finds the PII), the anonymiser (placeholders and the
mapping back) and restoration of placeholders."""
import abc
from typing import Any, List, Optional

from vorn_tessary._native import data_generator_pii as _native


class BaseTextAnalyzer(abc.ABC):
    """Finds PII spans in a text. `analyze` answers a list of spans, each an
    object or mapping with "entity_type", "start", "end" (code points, end
    excluded) and "score". An analyser may be called from several threads at
    once."""

    @abc.abstractmethod
    def analyze(self, text: str, language: str, entities: Optional[List[str]] = None) -> List[Any]:
        """The PII spans of `text`; `entities` limits the entity types."""


HttpTextAnalyzer = _native.HttpTextAnalyzer
BaseTextAnalyzer.register(HttpTextAnalyzer)
TextAnonymizer = _native.TextAnonymizer
restore_placeholders = _native.restore_placeholders

__all__ = ["BaseTextAnalyzer", "HttpTextAnalyzer", "TextAnonymizer", "restore_placeholders"]
