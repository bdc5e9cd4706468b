"""validate_kg_schema on the host's own objects: checks in order, exact messages."""
from collections import OrderedDict

import pytest

from vorn_tessary.indexer.graph.utils.schema_validator import validate_kg_schema

GOOD = {"PERSON": ["WORKS_AT", "FOUNDED"], "COMPANY": ["LOCATED_IN"]}


@pytest.mark.parametrize("schema, entities, relations, error, message", [
    # the form
    ([], None, None, TypeError, "kg_validation_schema must be a dictionary"),
    ([("PERSON", ["WORKS_AT"])], None, None, TypeError, "kg_validation_schema must be a dictionary"),
    (None, None, None, TypeError, "kg_validation_schema must be a dictionary"),
    ({}, ["PERSON"], ["WORKS_AT"], ValueError, "kg_validation_schema cannot be empty"),
    ({1: ["WORKS_AT"]}, None, None, TypeError, "Entity type keys must be strings"),
    ({"PERSON": ("WORKS_AT",)}, None, None, TypeError,
     "Relationship values must be lists, got tuple for entity 'PERSON'"),
    ({"PERSON": {"WORKS_AT": 1}}, None, None, TypeError,
     "Relationship values must be lists, got dict for entity 'PERSON'"),
    ({"PERSON": "WORKS_AT"}, None, None, TypeError,
     "Relationship values must be lists, got str for entity 'PERSON'"),
    ({"PERSON": ["WORKS_AT", 7]}, None, None, TypeError,
     "Relationship types must be strings, got int in entity 'PERSON'"),
    ({"PERSON": [["WORKS_AT"]]}, None, None, TypeError,
     "Relationship types must be strings, got list in entity 'PERSON'"),
    # the earlier entry is reported; within one entry key, then value, then item
    ({"A": [1], "B": ("X",)}, None, None, TypeError, "Relationship types must be strings, got int in entity 'A'"),
    ({"A": ["X"], 2: ("X",)}, None, None, TypeError, "Entity type keys must be strings"),
    ({"A": (1,)}, None, None, TypeError, "Relationship values must be lists, got tuple for entity 'A'"),
    # form errors come before the allowed lists
    ({"A": [1]}, [], [], TypeError, "Relationship types must be strings, got int in entity 'A'"),
    # the allowed lists
    (GOOD, [], None, ValueError,
     "kg_validation_schema contains entity types not in allowed_entity_types: ['COMPANY', 'PERSON']"),
    (GOOD, ["PERSON"], [], ValueError,
     "kg_validation_schema contains entity types not in allowed_entity_types: ['COMPANY']"),
    (GOOD, ["PERSON", "COMPANY"], ["WORKS_AT"], ValueError,
     "kg_validation_schema contains relation types not in allowed_relation_types: ['FOUNDED', 'LOCATED_IN']"),
    ({"A": ["R"], "B": ["R"]}, None, [], ValueError,
     "kg_validation_schema contains relation types not in allowed_relation_types: ['R']"),
    ({"b": [], "B": [], "a": []}, [], None, ValueError,
     "kg_validation_schema contains entity types not in allowed_entity_types: ['B', 'a', 'b']"),
    ({"it's": []}, [], None, ValueError,
     "kg_validation_schema contains entity types not in allowed_entity_types: [\"it's\"]"),
])
def test_bad_schema_raises_the_first_failing_check(schema, entities, relations, error, message):
    with pytest.raises(error) as info:
        validate_kg_schema(kg_validation_schema=schema, allowed_entity_types=entities,
                           allowed_relation_types=relations)
    assert type(info.value) is error
    assert str(info.value) == message


@pytest.mark.parametrize("schema, entities, relations", [
    (GOOD, None, None),
    ({"PERSON": []}, None, []),  # an empty relation list passes an empty allowed list
    (OrderedDict(GOOD), ["PERSON", "COMPANY", "UNUSED"], ["WORKS_AT", "FOUNDED", "LOCATED_IN", "X"]),
    ({"PERSON": ["WORKS_AT"]}, ("PERSON",), {"WORKS_AT"}),
])
def test_good_schema_returns_none(schema, entities, relations):
    assert validate_kg_schema(schema, entities, relations) is None
