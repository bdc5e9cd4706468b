"""Ctrl-C pressed while a loader works: the helper the interrupt tests share,
in pytest's process and in the child processes they start."""
import os
import signal
import sys
import threading


def ctrl_c_in_loads(loader, path):
    """Loads path again and again while another thread presses Ctrl-C once
    the first load has begun; answers how the interrupt ended the loop:
    "raised" when KeyboardInterrupt left a load itself, "returned" when it
    only came after a load had finished. Only the interrupt ends the loop,
    so it never lands after the call, in the caller's own code."""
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

    sys.setprofile(watch)
    try:
        # Started inside the try: the Ctrl-C may come before start() returns.
        threading.Thread(target=press, daemon=True).start()
        while True:
            loader.load(path)
    except KeyboardInterrupt:
        pass
    finally:
        sys.setprofile(None)
    return {"c_exception": "raised", "c_return": "returned"}[ends[-1]]
