"""File validators."""
