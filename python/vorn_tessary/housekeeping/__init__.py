"""Abstract base class for housekeeping."""
from vorn_tessary.housekeeping.base_housekeeping import BaseHouseKeeping

__all__ = ["BaseHouseKeeping"]
