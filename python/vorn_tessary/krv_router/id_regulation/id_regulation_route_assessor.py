"""IDRegulationRouteAssessor: loads and parses a regulation PDF locally and runs
the five gates that choose the local or the cloud loader."""
from vorn_tessary._native import krv_router_id_regulation as _native
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

RouteAssessorConfig = _native.RouteAssessorConfig
RouteAssessment = _native.RouteAssessment
IDRegulationRouteAssessor = _native.IDRegulationRouteAssessor

# The leading digits of an article number, and the structure tags that count
# as structural signals (the structural anchors but for the annex header).
_LEADING_INT_RE = _native._LEADING_INT_RE
_STRUCTURAL_SIGNAL_STRUCTURES = frozenset(
    RegulationStructure(tag) for tag in _native.STRUCTURAL_SIGNAL_STRUCTURES)

__all__ = ["IDRegulationRouteAssessor", "RouteAssessment", "RouteAssessorConfig"]
