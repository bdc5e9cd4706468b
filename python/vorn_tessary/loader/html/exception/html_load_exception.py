"""HtmlLoadException: a failure of an HTML loader while it reads a page,
outside the coded error family."""


class HtmlLoadException(Exception):
    """An HTML loader could not read a page; `message` says why."""

    def __init__(self, message):
        super().__init__(message)
        self.message = message
