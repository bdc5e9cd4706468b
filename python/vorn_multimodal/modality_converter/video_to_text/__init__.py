"""Video-to-text converters."""
