"""Image-to-text converters."""
