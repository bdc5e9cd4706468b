import signal

# Python turns SIGINT into KeyboardInterrupt only when the signal was not
# ignored at start-up; a run from a background shell inherits it ignored,
# and the tests of Ctrl-C would see nothing.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)
