"""Language-model invokers and their builder."""
from vorn_tessary._native import inference as _native

BaseLMInvoker = _native.BaseLMInvoker
build_lm_invoker = _native.build_lm_invoker

__all__ = ["BaseLMInvoker", "build_lm_invoker"]
