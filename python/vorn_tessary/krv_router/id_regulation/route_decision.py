"""The verdict of the regulation routing: `RouteReason`, why a document goes
to the cloud loader, and `RouteDecision`, the loader to use with the reasons
and gate metrics."""
from enum import StrEnum

from vorn_tessary._native import krv_router_id_regulation as _native

RouteReason = StrEnum("RouteReason", _native.ROUTE_REASONS, module=__name__, qualname="RouteReason")
RouteReason.__doc__ = "Why a regulation goes to the cloud loader (or the assessor failed); members compare as their values."
RouteDecision = _native.RouteDecision

__all__ = ["RouteReason", "RouteDecision"]
