"""The regulation chunker router at the Python boundary: the caller's element
dictionaries and file paths cross, the answer and its route-decision record
come back as plain dictionaries, and document problems never raise."""
import json

from vorn_tessary.krv_router import BaseKRVRouter
from vorn_tessary.krv_router.id_regulation import IDRegulationChunkerRouter

META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def element(**extra):
    return {"text": "Pasal 1", "structure": "uncategorized", "metadata": dict(META, **extra)}


def test_routes_in_memory_and_file_elements(tmp_path):
    router = IDRegulationChunkerRouter()
    assert isinstance(router, BaseKRVRouter)
    regulation = [element(regulation_id="PP 5/2024"), element()]
    path = tmp_path / "parsed.json"
    path.write_text(json.dumps(regulation), encoding="utf-8")
    for source in (regulation, str(path)):
        assert router.route(source, ignored=True) == {
            "chunker_type": "id_regulation_chunker",
            "route_decision": {"chunker_type": "id_regulation_chunker", "reasons": [], "codes": []},
        }
    assert router.route([element()])["route_decision"] == {
        "chunker_type": "uncategorized",
        "reasons": ["chunker_route_not_regulation"],
        "codes": ["VORN-KRV-CHUNKER-ROUTE-NOT-REGULATION"],
    }


def test_load_failure_answers_with_the_recorded_error(tmp_path):
    missing = tmp_path / "missing.json"
    answer = IDRegulationChunkerRouter().route(str(missing))
    decision = answer["route_decision"]
    assert answer["chunker_type"] == "uncategorized"
    assert decision["reasons"] == ["chunker_route_load_failed"]
    assert list(decision["error"]) == ["code", "kind", "message", "referenceId", "retryable",
                                       "timestamp", "recovery", "context"]
    assert decision["error"]["retryable"] is True
    assert str(tmp_path) not in json.dumps(decision)
