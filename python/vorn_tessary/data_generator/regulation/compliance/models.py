"""The records a compliance extractor returns.

Validation is native (the same code checks the model's replies during a run):
keys that match no field are dropped, texts are stripped, absent fields take
their defaults, and a value of the wrong type fails the whole record with a
ValidationError (a ValueError) that lists every location.
"""
from typing import Any, ClassVar, Dict, Tuple

from vorn_tessary._native import data_generator_regulation_compliance as _native

CONCEPT_TYPES: Tuple[str, ...] = _native.CONCEPT_TYPES
MODALITIES: Tuple[str, ...] = _native.MODALITIES


class _StrictModel:
    """A validated record: construct with fields (or aliases), read them as attributes."""

    # (field name, alias or None, record class of list items or None)
    _fields: ClassVar[Tuple[Tuple[str, Any, Any], ...]] = ()

    def __init__(self, **data: Any) -> None:
        self._set(_native.validate_record(type(self).__name__, data, False))

    def _set(self, dumped: Dict[str, Any]) -> None:
        for name, _alias, item in self._fields:
            value = dumped[name]
            if item is not None and isinstance(value, list) and item is not str:
                value = [item._from_dump(v) for v in value]
            object.__setattr__(self, name, value)

    @classmethod
    def _from_dump(cls, dumped: Dict[str, Any]) -> "_StrictModel":
        record = cls.__new__(cls)
        record._set(dumped)
        return record

    @classmethod
    def model_validate(cls, obj: Any) -> "_StrictModel":
        """A record from a mapping (or a record); ValidationError when it does not fit."""
        if isinstance(obj, cls):
            return obj
        if isinstance(obj, _StrictModel):
            obj = obj.model_dump()
        return cls._from_dump(_native.validate_record(cls.__name__, obj, False))

    def model_dump(self, by_alias: bool = False) -> Dict[str, Any]:
        """Every field in declaration order; under aliases when asked."""
        out: Dict[str, Any] = {}
        for name, alias, _item in self._fields:
            value = getattr(self, name)
            if isinstance(value, list):
                value = [v.model_dump(by_alias=by_alias) if isinstance(v, _StrictModel) else v
                         for v in value]
            out[alias if by_alias and alias else name] = value
        return out

    @classmethod
    def model_json_schema(cls) -> Dict[str, Any]:
        """The JSON Schema sent to the model for structured output."""
        return _native.output_schema(cls.__name__)

    def __eq__(self, other: Any) -> bool:
        return type(other) is type(self) and other.model_dump() == self.model_dump()

    def __repr__(self) -> str:
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name, _a, _i in self._fields)
        return f"{type(self).__name__}({fields})"


class ConceptItem(_StrictModel):
    _fields = (("name", None, None), ("type", None, None), ("description", None, None))


class ConceptRelationship(_StrictModel):
    _fields = (("source", None, None), ("predicate", None, None), ("target", None, None))


class ConceptExtractionOutput(_StrictModel):
    _fields = (("concepts", None, ConceptItem), ("concept_relationships", None, ConceptRelationship))


class ObligationItem(_StrictModel):
    _fields = (("obligation_name", None, None), ("obligation_text", None, None), ("subject", None, None),
               ("action", None, None), ("target_object", "object", None), ("condition", None, None),
               ("constraint", None, None), ("authority", None, None), ("domain_labels", None, str),
               ("modality", None, None), ("sanction", None, None), ("source_text", None, None))


class ObligationExtractionOutput(_StrictModel):
    _fields = (("obligations", None, ObligationItem),)


for _cls in (ConceptItem, ConceptRelationship, ConceptExtractionOutput, ObligationItem,
             ObligationExtractionOutput):
    _cls.__doc__ = _native.record_description(_cls.__name__)

__all__ = ["CONCEPT_TYPES", "MODALITIES", "ConceptItem", "ConceptRelationship", "ConceptExtractionOutput",
           "ObligationItem", "ObligationExtractionOutput"]
