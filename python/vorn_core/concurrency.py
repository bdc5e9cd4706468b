"""Running asynchronous operations from synchronous code."""
import asyncio
import concurrent.futures
import functools
from typing import Any, Awaitable, Callable, TypeVar

_T = TypeVar("_T")


def _run(awaitable: Awaitable[_T]) -> _T:
    try:
        asyncio.get_running_loop()
    except RuntimeError:
        return asyncio.run(_as_coroutine(awaitable))
    # Called from inside a running event loop (a synchronous helper called by
    # async code): that loop cannot be re-entered, so the work runs to
    # completion on a loop of its own in another thread while this one waits.
    with concurrent.futures.ThreadPoolExecutor(max_workers=1) as pool:
        return pool.submit(asyncio.run, _as_coroutine(awaitable)).result()


async def _as_coroutine(awaitable: Awaitable[_T]) -> _T:
    return await awaitable


def syncify(func: Callable[..., Awaitable[_T]]) -> Callable[..., _T]:
    """A synchronous callable with the same arguments as the asynchronous
    `func`: each call runs the operation to completion from the calling
    thread and returns its result; its error propagates unchanged."""

    @functools.wraps(func)
    def run(*args: Any, **kwargs: Any) -> _T:
        return _run(func(*args, **kwargs))

    return run


__all__ = ["syncify"]
