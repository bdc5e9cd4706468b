"""Indonesian regulation document router package."""
from vorn_tessary.krv_router.id_regulation.id_regulation_chunker_router import IDRegulationChunkerRouter
from vorn_tessary.krv_router.id_regulation.id_regulation_loader_router import IDRegulationLoaderRouter
from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import IDRegulationRouteAssessor

__all__ = ['IDRegulationChunkerRouter', 'IDRegulationLoaderRouter', 'IDRegulationRouteAssessor']
