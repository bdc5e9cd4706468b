"""The exception raised when a single page could not be obtained through the crawler."""


class ItemScrapeFailedException(Exception):
    """A page was not scraped: an unusable URL, no page at all, or an error in the page's place."""

    def __init__(self, message: str = "Item failed to be scraped."):
        self.message = message
        super().__init__(self.message)
