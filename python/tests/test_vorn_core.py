import asyncio
import threading

import pytest

from vorn_core.concurrency import syncify
from vorn_core.schema import Chunk
from vorn_core.utils.retry import RetryConfig


class Store:
    def __init__(self):
        self.threads = []

    async def add(self, a, b, *, scale=1):
        self.threads.append(threading.get_ident())
        await asyncio.sleep(0)
        return (a + b) * scale

    async def fail(self):
        raise LookupError("missing")


def test_syncify_runs_a_bound_operation_to_completion():
    store = Store()
    add = syncify(store.add)
    assert add(1, 2, scale=3) == 9
    assert store.threads == [threading.get_ident()]
    with pytest.raises(LookupError, match="missing"):
        syncify(store.fail)()


def test_syncify_works_when_called_inside_a_running_loop():
    store = Store()

    async def host():
        return syncify(store.add)(2, 2)

    assert asyncio.run(host()) == 4


def test_retry_config_takes_keyword_arguments_and_refuses_others():
    r = RetryConfig(max_retries=5, timeout=30)
    assert (r.max_retries, r.timeout, r.initial_delay) == (5, 30.0, 1.0)
    assert r == RetryConfig(timeout=30, max_retries=5) and r != RetryConfig()
    assert r.model_dump() == {"max_retries": 5, "timeout": 30.0, "initial_delay": 1.0, "max_delay": 10.0}
    with pytest.raises(ValueError, match="no field 'backoff'"):
        RetryConfig(backoff=2)
    with pytest.raises(TypeError):
        RetryConfig(timeout="soon")


def test_chunk_is_built_from_keywords():
    c = Chunk(id="c1", content="text", metadata={"file_id": "f"})
    assert (c.id, c.content, c.metadata) == ("c1", "text", {"file_id": "f"})
