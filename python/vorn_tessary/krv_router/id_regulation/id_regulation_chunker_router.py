"""IDRegulationChunkerRouter: parsed regulation elements to the regulation
chunker, anything else to the uncategorized one, with the route-decision
record under ROUTE_DECISION_KEY."""
from vorn_tessary._native import krv_router_id_regulation as _native

ROUTE_DECISION_KEY = _native.ROUTE_DECISION_KEY
IDRegulationChunkerRouter = _native.IDRegulationChunkerRouter

__all__ = ["IDRegulationChunkerRouter", "ROUTE_DECISION_KEY"]
