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
