"""Indonesian regulation parsing."""
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

__all__ = ["RegulationStructure"]
