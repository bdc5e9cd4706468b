"""Writers on a full disk, a read-only file system and a path through a
regular file: the error names the cause, and no partial file is left."""
import contextlib
import os
import subprocess

import pytest

from test_downloader_direct import Server, answer
from vorn_datastore.graph import SqliteGraphCapability
from vorn_tessary.downloader import DirectFileURLDownloader
from vorn_tessary.downloader.html import RequestsDownloader
from vorn_tessary.exceptions import UnexpectedError
from vorn_tessary.indexer.graph.regulation import GraphIndexer

BODY = os.urandom(256 * 1024)


@contextlib.contextmanager
def mounted(folder, options):
    """A small tmpfs mounted on `folder` for the test only; skips where this
    user may not mount."""
    folder.mkdir(exist_ok=True)
    run = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(folder)],
                         capture_output=True, text=True)
    if run.returncode != 0:
        pytest.skip(f"cannot mount a tmpfs here ({run.stderr.strip() or run.returncode}); "
                    "runs as root with CAP_SYS_ADMIN")
    try:
        yield folder
    finally:
        subprocess.run(["umount", "-l", str(folder)], check=False)


@contextlib.contextmanager
def target(tmp_path, kind):
    """A folder that cannot take the file: its content is checked afterwards."""
    if kind == "full":
        with mounted(tmp_path / "full", "size=64k") as folder:
            yield folder, folder
    elif kind == "read-only":
        with mounted(tmp_path / "ro", "ro,size=64k") as folder:
            yield folder, folder
    else:
        (tmp_path / "file").write_text("x")
        yield tmp_path / "file" / "out", tmp_path


CAUSES = {"full": "No space left on device", "read-only": "Read-only file system",
          "under-a-file": "Not a directory"}


@pytest.mark.parametrize("downloader", [DirectFileURLDownloader, RequestsDownloader])
@pytest.mark.parametrize("kind", sorted(CAUSES))
def test_a_download_that_cannot_be_written_names_the_cause(tmp_path, downloader, kind):
    server = Server(answer(200, BODY, [("Content-Type", "application/octet-stream")]))
    try:
        with target(tmp_path, kind) as (out, watched):
            before = sorted(os.listdir(watched))
            with pytest.raises(UnexpectedError) as info:
                downloader().download(server.url + "/file.bin", str(out))
            assert CAUSES[kind] in str(info.value)
            assert sorted(os.listdir(watched)) == before
    finally:
        server.close()


def _chunks(file_id, count, size):
    return [{"text": "x" * size, "structure": "body",
             "metadata": {"chunk_id": f"{file_id}-c{n}", "file_id": file_id,
                          "nodes": [{"id": f"{file_id}-c{n}", "type": "Chunk",
                                     "properties": {"chunk_id": f"{file_id}-c{n}", "file_id": file_id}}],
                          "edges": []}}
            for n in range(count)]


def test_the_graph_store_on_a_full_disk_names_the_cause(tmp_path):
    with mounted(tmp_path / "full", "size=256k") as folder:
        graph = SqliteGraphCapability(str(folder / "graph.db"))
        ix = GraphIndexer(graph, "disk")
        assert ix.index_file_chunks(_chunks("small", 1, 10), "small")["success"]
        result = ix.index_file_chunks(_chunks("big", 64, 16 * 1024), "big")
        assert not result["success"]
        assert "database or disk is full" in result["error"]["message"], result
        # The file written before is whole.
        assert len(ix.get_file_chunks("small")["chunks"]) == 1
        del ix, graph
