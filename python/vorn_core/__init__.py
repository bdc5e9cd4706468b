"""Stand-in for the core SDK: logger manager, base error, shared records."""
