"""What the sanitized run (scripts/test-sanitized) cannot run, and why."""
import os

import pytest

# That run preloads the sanitizer runtime into Python.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

# Every program Python starts inherits the preload, and Chromium spins
# without end under the sanitizer runtime. The browser's own code runs
# sanitized in the C++ tests, whose processes start it without the preload.
needs_browser = pytest.mark.skipif(
    SANITIZED, reason="the browser would inherit the sanitizer runtime preloaded into Python")

# The sanitizer runtime takes none of its allocator's locks around fork
# (it has no fork handler): a child forked while another thread of the
# parent allocates can inherit a lock that thread held and wait on it for
# good, in the runtime's own malloc. The release run forks these.
forks_while_threads_allocate = pytest.mark.skipif(
    SANITIZED, reason="the sanitizer runtime does not hold its allocator's locks across fork: "
    "a child forked while another thread allocates can wait for good on one")


def bounded_memory_env():
    """The environment of a child whose peak memory a test bounds: in that
    run, freed blocks wait in the sanitizer's quarantine (256 MB by
    default) and would count against the bound, so the child keeps a small
    one."""
    env = dict(os.environ)
    if SANITIZED:
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "quarantine_size_mb=16"]))
    return env
