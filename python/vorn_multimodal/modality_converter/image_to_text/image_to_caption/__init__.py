"""Image-to-caption converters: the contract and the language-model captioner."""
from vorn_multimodal.modality_converter.image_to_text.image_to_caption.image_to_caption import BaseImageToCaption
from vorn_tessary._native import data_generator_image as _native

LMBasedImageToCaption = _native.LMBasedImageToCaption

__all__ = ["BaseImageToCaption", "LMBasedImageToCaption"]
