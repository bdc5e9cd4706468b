"""The web-page part of the search SDK."""
