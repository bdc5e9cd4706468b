"""The library's utility modules."""
