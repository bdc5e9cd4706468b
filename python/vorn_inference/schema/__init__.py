"""Records of the language-model requests."""
from vorn_inference.schema.model_id import ModelId

__all__ = ["ModelId"]
