"""Child processes without the machine's network: a command prefix that
gives the child a network namespace of its own (loopback only, and down)."""
import shutil
import subprocess


def isolation():
    """The prefix, or None where namespaces are not permitted. A plain user
    makes the network namespace inside a user namespace of its own."""
    unshare = shutil.which("unshare")
    for prefix in ([unshare, "-n"], [unshare, "-rn"]) if unshare else ():
        if subprocess.run(prefix + ["true"], capture_output=True).returncode == 0:
            return prefix
    return None
