"""Embedding invokers and their builder."""
from vorn_tessary._native import datastore as _ds

BaseEMInvoker = _ds.BaseEMInvoker
HashedEMInvoker = _ds.HashedEMInvoker
LocalEMInvoker = _ds.LocalEMInvoker
build_em_invoker = _ds.build_em_invoker

__all__ = ["BaseEMInvoker", "HashedEMInvoker", "LocalEMInvoker", "build_em_invoker"]
