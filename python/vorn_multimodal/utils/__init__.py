"""Media helpers."""
