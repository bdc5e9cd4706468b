"""LMRequestProcessor: a prompt builder and a language-model invoker, used
for many requests, overlapping ones too."""
import asyncio
from typing import Any, List, Optional

from vorn_tessary._native import inference as _native


class LMRequestProcessor:
    """Fills the prompt builder's templates and sends them to the invoker."""

    def __init__(self, prompt_builder: Any, lm_invoker: Any):
        self.prompt_builder = prompt_builder
        self.lm_invoker = lm_invoker
        self._processor = _native.LMRequestProcessor(prompt_builder, lm_invoker)

    async def process(self, extra_contents: Optional[List[Any]] = None, **prompt_kwargs: Any) -> Any:
        """The answer (an LMOutput) to the prompt filled with `prompt_kwargs`
        ("{text}" from text=...), with `extra_contents` (Attachments) sent
        after the user message's text. The request runs on a worker thread,
        so the event loop goes on meanwhile; a failed request raises."""
        return await asyncio.to_thread(self._processor.process, prompt_kwargs, extra_contents or [])


__all__ = ["LMRequestProcessor"]
