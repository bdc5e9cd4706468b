"""Utilities of the graph indexers."""
