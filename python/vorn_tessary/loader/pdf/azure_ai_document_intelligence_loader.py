"""AzureAIDocumentIntelligenceLoader: paragraph or line, table and figure
elements of a PDF analysed by Azure AI Document Intelligence, and the
levels of its textual elements."""
from enum import StrEnum

from vorn_tessary._native import loader_pdf_cloud as _loader_pdf_cloud


class ExtractionLevel(StrEnum):
    """How fine the loader's textual elements are."""

    PARAGRAPH = "paragraph"
    LINE = "line"


DEFAULT_MODEL_ID = "prebuilt-layout"
DEFAULT_FEATURES = ()
DEFAULT_EXTRACTION_LEVEL = ExtractionLevel.PARAGRAPH

AzureAIDocumentIntelligenceLoader = _loader_pdf_cloud.AzureAIDocumentIntelligenceLoader

__all__ = [
    "AzureAIDocumentIntelligenceLoader",
    "DEFAULT_EXTRACTION_LEVEL",
    "DEFAULT_FEATURES",
    "DEFAULT_MODEL_ID",
    "ExtractionLevel",
]
