"""User: who signed in to the connectors service."""
from dataclasses import dataclass, field


@dataclass
class User:
    """The signed-in user's identifier and token; the token stays out of the repr."""

    identifier: str
    token: str = field(repr=False)


__all__ = ["User"]
