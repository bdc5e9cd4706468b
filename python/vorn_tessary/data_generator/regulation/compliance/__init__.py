"""Compliance data generator package for Indonesian regulations.

Provides a data generator that enriches regulation chunks with the concepts and
obligations a language model extracts from their text.
"""
from vorn_tessary.data_generator.regulation.compliance.id_regulation_compliance_data_generator import (
    IDRegulationComplianceDataGenerator,
)
from vorn_tessary.data_generator.regulation.compliance.models import (
    ConceptExtractionOutput,
    ObligationExtractionOutput,
)

__all__ = ["ConceptExtractionOutput", "IDRegulationComplianceDataGenerator", "ObligationExtractionOutput"]
