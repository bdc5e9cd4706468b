"""Core SDK utilities."""
