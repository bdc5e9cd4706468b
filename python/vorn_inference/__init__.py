"""Embedding invokers: the offline hashed embedder, a local ONNX Runtime embedder and an OpenAI-compatible client."""
from vorn_inference.em_invoker import BaseEMInvoker, HashedEMInvoker, LocalEMInvoker, build_em_invoker

__all__ = ["BaseEMInvoker", "HashedEMInvoker", "LocalEMInvoker", "build_em_invoker"]
