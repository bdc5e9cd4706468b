"""Records of the connectors SDK."""
