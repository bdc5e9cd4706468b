"""Indonesian regulation parsing."""
from vorn_tessary.parser.id_regulation.id_regulation_parser import IDRegulationParser
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

__all__ = ["IDRegulationParser", "RegulationStructure"]
