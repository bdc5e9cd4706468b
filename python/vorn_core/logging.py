"""Logger manager: named loggers of Python's logging module."""
import logging as _logging


class LoggerManager:
    """Gives loggers by name."""

    def get_logger(self, name: str) -> _logging.Logger:
        return _logging.getLogger(name)
