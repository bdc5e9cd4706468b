"""IDRegulationComplianceDataGenerator: regulation chunks gain extracted concepts and obligations."""
from vorn_tessary._native import data_generator_regulation_compliance as _native

DEFAULT_MAX_CONCURRENT_REQUESTS = _native.DEFAULT_MAX_CONCURRENT_REQUESTS
DEFAULT_MIN_TEXT_LENGTH = _native.DEFAULT_MIN_TEXT_LENGTH
DEFAULT_SKIP_SECTION_TYPES = _native.DEFAULT_SKIP_SECTION_TYPES

_STATUS_SUCCESS = "success"
_STATUS_FALLBACK = "fallback"
_STATUS_SKIPPED = "skipped"
_CONCEPT_SCHEMA_ID = "ConceptExtractionOutput"
_OBLIGATION_SCHEMA_ID = "ObligationExtractionOutput"

IDRegulationComplianceDataGenerator = _native.IDRegulationComplianceDataGenerator
