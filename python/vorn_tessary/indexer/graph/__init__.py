"""Graph indexers."""
