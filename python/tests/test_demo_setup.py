"""What the demos' set-up does on a user's machine, with stand-ins for the
package manager and the virtual environment: scripts/install-deps waits
while another program holds the package manager's lock and installs for
the demos only what their roads need; scripts/demo-setup reinstalls for a
changed source file, not for the caches that tools leave in the checkout."""
import os
import shutil
import stat
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def executable(path, text):
    path.write_text("#!/bin/sh\n" + text)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)


def test_install_deps_waits_for_the_lock_and_installs_what_the_demos_need(tmp_path):
    fake = tmp_path / "bin"
    fake.mkdir()
    # Nothing is installed; the first apt-get finds the lock held.
    executable(fake / "dpkg-query", "exit 1\n")
    executable(fake / "sudo", 'exec "$@"\n')
    executable(fake / "apt-get", f"""echo "$@" >> {tmp_path}/calls
if [ ! -e {tmp_path}/freed ]; then
  touch {tmp_path}/freed
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (unattended-upgr)" >&2
  exit 100
fi
""")
    answer = subprocess.run([os.path.join(ROOT, "scripts", "install-deps"), "--demo"], capture_output=True,
                            text=True, timeout=60, env=dict(os.environ, PATH=f"{fake}:{os.environ['PATH']}"))
    assert answer.returncode == 0, answer.stderr
    assert "waiting for the package manager: It is held by process 4242 (unattended-upgr)" in answer.stderr
    calls = (tmp_path / "calls").read_text().splitlines()
    assert calls[0] == calls[1] == "update -qq", calls
    installed = set(calls[2].split())
    assert {"install", "libmupdf-dev", "python3-dev", "python3-reportlab", "python3-openpyxl"} <= installed
    # The test stack stays out: no browser, office suite, virus scanner or
    # test toolchain. (The build itself packs TabulaLoader's worker with a
    # JDK and Maven, so those come with what pip install . needs.)
    for package in ["chromium-headless-shell", "libreoffice-core-nogui",
                    "clamav-daemon", "libgtest-dev", "clang-14", "valgrind"]:
        assert package not in installed, package


def test_demo_setup_reinstalls_for_a_changed_source_not_for_tool_caches(tmp_path):
    checkout = tmp_path / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    shutil.copy(os.path.join(ROOT, "scripts", "demo-setup"), checkout / "scripts")
    executable(checkout / "scripts" / "install-deps", "exit 0\n")
    (checkout / "pyproject.toml").write_text('requires = ["scikit-build-core==0.11.6"]\n')
    (checkout / "python").mkdir()
    (checkout / "python" / "module.py").write_text("X = 1\n")
    venv = checkout / "build" / "demo-venv" / "bin"
    venv.mkdir(parents=True)
    # The environment's python: imports succeed, installs are counted.
    executable(venv / "python", f'case "$*" in *" install "*" ."*) echo >> {tmp_path}/installs ;; esac\n')

    def setup():
        answer = subprocess.run([str(checkout / "scripts" / "demo-setup")], capture_output=True, text=True,
                                timeout=60)
        assert answer.returncode == 0, answer.stderr
        return len((tmp_path / "installs").read_text().splitlines())

    assert setup() == 1
    for cache in [".mypy_cache/3.11/module.data.json", "python/__pycache__/module.cpython-311.pyc",
                  ".pytest_cache/v/cache/nodeids", "python/stray.pyc"]:
        (checkout / cache).parent.mkdir(parents=True, exist_ok=True)
        (checkout / cache).write_text("{}")
    assert setup() == 1
    (checkout / "python" / "module.py").write_text("X = 2\n")
    assert setup() == 2
