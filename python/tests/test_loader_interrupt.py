"""Ctrl-C while a loader works on a large file arrives inside the load, not
after it: the loaders and the conversion of their elements look for it."""
import os
import signal
import sys
import threading

import pytest

from vorn_tessary.loader.csv import PandasLoader
from vorn_tessary.loader.txt import TXTLoader


def ctrl_c_during(loader, path):
    """Calls loader.load(path) while another thread presses Ctrl-C; answers how
    the call ended: "raised" when KeyboardInterrupt left the call itself,
    "returned" when it only came after the call had finished."""
    started = threading.Event()
    ends = []

    def watch(frame, event, arg):
        if getattr(arg, "__name__", None) == "load":
            if event == "c_call":
                started.set()
            elif event in ("c_return", "c_exception"):
                ends.append(event)

    def press():
        started.wait()
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=press, daemon=True).start()
    sys.setprofile(watch)
    try:
        with pytest.raises(KeyboardInterrupt):
            loader.load(path)
    finally:
        sys.setprofile(None)
    return {"c_exception": "raised", "c_return": "returned"}[ends[0]]


# Fewer lines and records than the loaders' own reading loops count between
# two looks, so only the later stages (building the table, rendering it,
# converting the elements to Python) can see the interrupt; long enough that
# Ctrl-C arrives while they run.
@pytest.mark.parametrize("loader, name, text", [
    (TXTLoader, "big.txt", ("w" * 300 + "\n") * 60000),
    (PandasLoader, "big.csv", "a,b,c\n" + ("1," + "x" * 1000 + ",3.5\n") * 4000),
], ids=["TXTLoader", "PandasLoader"])
def test_ctrl_c_stops_a_load_of_a_large_file(tmp_path, loader, name, text):
    path = tmp_path / name
    path.write_text(text)
    assert ctrl_c_during(loader(), str(path)) == "raised"
