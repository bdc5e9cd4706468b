"""User: who signed in to the connectors service."""
from dataclasses import dataclass


@dataclass
class User:
    """The signed-in user's identifier and token."""

    identifier: str
    token: str


__all__ = ["User"]
