"""Records of the language-model requests."""
from vorn_inference.schema.attachment import Attachment
from vorn_inference.schema.lm_output import LMOutput
from vorn_inference.schema.model_id import ModelId

__all__ = ["Attachment", "LMOutput", "ModelId"]
