"""The regulation route assessor: loads and parses a regulation PDF locally
and runs five gates, cheapest first (structural signal, legislation type,
amendment, text corruption, article-number gaps); the first that fires sends
the document to the cloud loader."""
from vorn_tessary._native import krv_router_id_regulation as _native

RouteAssessorConfig = _native.RouteAssessorConfig
RouteAssessment = _native.RouteAssessment
IDRegulationRouteAssessor = _native.IDRegulationRouteAssessor

__all__ = ["IDRegulationRouteAssessor", "RouteAssessment", "RouteAssessorConfig"]
