"""Logger manager (same class as vorn_core.logging.LoggerManager)."""
from vorn_core.logging import LoggerManager

__all__ = ["LoggerManager"]
