"""The exception raised when the Zyte-backed scrape spider is chosen without an API key."""


class ZyteApiKeyNotProvidedException(Exception):
    """The Zyte API key is missing."""

    def __init__(self, message: str = "Zyte API Key not provided."):
        self.message = message
        super().__init__(self.message)
