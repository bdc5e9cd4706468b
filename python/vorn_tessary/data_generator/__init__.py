"""Data generators: derive data or metadata from chunks."""
from vorn_tessary.data_generator.base_data_generator import BaseDataGenerator

__all__ = ["BaseDataGenerator"]
