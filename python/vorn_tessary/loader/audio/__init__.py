"""Audio loaders."""
from vorn_tessary.loader.audio.audio_loader import AudioLoader

__all__ = ["AudioLoader"]
