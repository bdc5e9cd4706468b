"""Data generators for Indonesian regulation documents."""
from vorn_tessary.data_generator.regulation.id_regulation_graph_data_generator import (
    IDRegulationGraphDataGenerator,
)

__all__ = ["IDRegulationGraphDataGenerator"]
