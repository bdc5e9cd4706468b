"""The error of a detection."""


class MaliciousSourceError(Exception):
    """A virus scanner flagged the source as malicious."""

    def __init__(self, message: str):
        self.message = message
        super().__init__(message)
