"""Model identifiers: a provider and a model name, written "provider/name"."""
from dataclasses import dataclass


@dataclass(frozen=True)
class ModelId:
    """Names a model wherever a model id string is taken; its text form is
    "<provider>/<name>" ("openai/gpt-4o-mini")."""

    provider: str
    name: str

    @classmethod
    def from_string(cls, model_id: str) -> "ModelId":
        """Splits "<provider>/<name>" at its first "/"; ValueError when either part is empty."""
        provider, sep, name = model_id.partition("/")
        if not sep or not provider or not name:
            raise ValueError(f"model id must be '<provider>/<name>', got {model_id!r}")
        return cls(provider, name)

    def __str__(self) -> str:
        return f"{self.provider}/{self.name}"
