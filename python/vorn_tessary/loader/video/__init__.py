"""Video loaders and their media toolkit."""
