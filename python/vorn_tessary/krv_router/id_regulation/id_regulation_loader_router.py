"""IDRegulationLoaderRouter: routes as LoaderRouter; a regulation PDF goes to the
local or the cloud regulation loader with the decision record, failing closed."""
from vorn_tessary._native import krv_router_id_regulation as _native

ROUTE_DECISION_KEY = _native.ROUTE_DECISION_KEY
IDRegulationLoaderRouter = _native.IDRegulationLoaderRouter
