"""Text Rewrite Data Generator package."""
from vorn_tessary.data_generator.text_rewrite_data_generator.llm_text_rewrite_data_generator import (
    LLMTextRewriteDataGenerator,
)

__all__ = ["LLMTextRewriteDataGenerator"]
