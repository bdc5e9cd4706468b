"""Routers: choose the component kind that handles an input next."""
from vorn_tessary.krv_router.base_krv_router import BaseKRVRouter

__all__ = ["BaseKRVRouter"]
