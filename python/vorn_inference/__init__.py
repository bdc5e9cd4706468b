"""Embedding invokers: the offline hashed embedder and an OpenAI-compatible client."""
from vorn_inference.em_invoker import BaseEMInvoker, HashedEMInvoker, build_em_invoker

__all__ = ["BaseEMInvoker", "HashedEMInvoker", "build_em_invoker"]
