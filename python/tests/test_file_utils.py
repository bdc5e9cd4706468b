"""The file helpers as a careless or hostile caller meets them from Python."""
import os
import stat

import pytest

from vorn_tessary.utils.file_utils import read_json_file, save_file, save_to_json


@pytest.mark.parametrize("call", [
    lambda d: save_file("x", os.path.join(d, "victim\0.txt")),
    lambda d: save_to_json([], d + "\0x", "out"),
    lambda d: save_to_json([], d, "victim\0"),
    lambda d: read_json_file(os.path.join(d, "victim\0.json")),
])
def test_nul_in_a_path_is_refused_not_cut(tmp_path, call):
    victim = tmp_path / "victim"
    victim.write_text("keep")
    with pytest.raises(ValueError, match="embedded null byte"):
        call(str(tmp_path))
    assert victim.read_text() == "keep"


def test_save_keeps_mode_and_writes_through_a_symlink(tmp_path):
    target = tmp_path / "real.txt"
    target.write_text("old")
    target.chmod(0o600)
    link = tmp_path / "link.txt"
    link.symlink_to("real.txt")
    save_file("new", str(link))
    assert link.is_symlink() and target.read_text() == "new"
    assert stat.S_IMODE(target.stat().st_mode) == 0o600


def test_save_takes_a_name_at_the_length_limit(tmp_path):
    name = "n" * 250
    save_to_json({"a": 1}, str(tmp_path), name)
    assert read_json_file(str(tmp_path / (name + ".json"))) == {"a": 1}
    assert os.listdir(tmp_path) == [name + ".json"]


def test_read_json_errors_are_pythons(tmp_path):
    bad = tmp_path / "bad.json"
    bad.write_bytes(b'["\xe4\xb8"]')
    with pytest.raises(UnicodeDecodeError) as info:
        read_json_file(str(bad))
    with pytest.raises(UnicodeDecodeError) as want:
        bad.read_bytes().decode("utf-8")
    assert str(info.value) == str(want.value)
    assert (info.value.start, info.value.end) == (want.value.start, want.value.end)
    for missing in ["missing.json", "http://example.com/a.json"]:
        with pytest.raises(FileNotFoundError):
            read_json_file(str(tmp_path / missing))
    with pytest.raises(OSError, match="File name too long"):
        read_json_file(str(tmp_path / ("a" * 300)))


def test_non_utf8_file_names_work_as_with_open(tmp_path):
    name = os.fsdecode(b"caf\xe9.json")  # surrogate-escaped
    path = save_to_json([1], str(tmp_path), name[:-5])
    assert path == os.path.join(str(tmp_path), name)
    assert read_json_file(path) == [1]
    assert read_json_file(os.fsencode(path)) == [1]
