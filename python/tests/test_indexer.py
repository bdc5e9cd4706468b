"""The indexers and stores at the Python boundary: store and exception
classes a caller passes, configuration helpers over Python objects, class
names in logs and the public names."""
import inspect
import json
import logging
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request
import uuid

import pytest

from vorn_datastore import ChromaDataStore, F, OpenSearchDataStore, QueryOptions
from vorn_datastore import exceptions as store_errors
from vorn_tessary.exceptions import InvalidConfigError
from vorn_tessary.indexer import BaseIndexer
from vorn_tessary.indexer.fulltext import FulltextDBIndexer
from vorn_tessary.indexer.utils import (dict_to_hashable, filter_kwargs_by_signature,
                                        hashable_to_dict)
from vorn_tessary.indexer.vector import VectorDBIndexer
from vorn_tessary.indexer.vector import vector_db_indexer
from vorn_tessary.indexer.vector.utils import create_datastore_instance, redact_em_invoker_kwargs


def chunk(file_id, n, text=None):
    return {"text": text or f"chunk {n} of {file_id}", "structure": "paragraph",
            "metadata": {"source": "a.pdf", "source_type": "pdf",
                         "loaded_datetime": "2024-01-01 00:00:00", "file_id": file_id,
                         "chunk_id": f"{file_id}-{n}", "order": float(n)}}


OPTS = {"em_invoker_kwargs": {"model_id": "hashed/8"}, "db_engine": "chroma",
        "db_config": {"collection_name": "docs"}}


def test_frozen_configurations_ignore_key_order_and_thaw_back():
    a = dict_to_hashable({"b": 1, "a": {"y": [1, 2]}})
    b = dict_to_hashable({"a": {"y": [1, 2]}, "b": 1})
    assert a == b and hash(a) == hash(b)
    assert a != dict_to_hashable({"b": 1, "a": {"y": [2, 1]}})
    assert hashable_to_dict(a) == {"a": {"y": [1, 2]}, "b": 1}
    assert hashable_to_dict(dict_to_hashable({"t": (1, 2)})) == {"t": [1, 2]}
    with pytest.raises(TypeError):
        dict_to_hashable({"t": (1, [2])})


class Store:
    def __init__(self, url, index_name=None):
        pass

    def with_vector(self, em_invoker, **kwargs):
        pass


def plain(self, a=1):
    pass


@pytest.mark.parametrize("target, kwargs, want", [
    (Store, {"url": "u", "em_invoker": 1}, {"url": "u"}),
    (Store(url="u").with_vector, {"em_invoker": 1, "kwargs": 2, "x": 3},
     {"em_invoker": 1, "kwargs": 2}),
    (plain, {"self": 1, "a": 2, "b": 3}, {"self": 1, "a": 2}),
])
def test_filter_kwargs_by_signature_keeps_declared_names(target, kwargs, want):
    assert filter_kwargs_by_signature(target, kwargs) == want


def test_filter_kwargs_by_signature_names_missing_parameters():
    with pytest.raises(ValueError, match=r"^Missing required parameters: \{'url'\}. Required "
                                         r"parameters: \{'url'\}, Provided: \{'index_name'\}$"):
        filter_kwargs_by_signature(Store, {"index_name": "i"})
    with pytest.raises(ValueError, match="'self'"):
        filter_kwargs_by_signature(plain, {})
    # Our store classes publish their constructor's parameters.
    assert "collection_name" in inspect.signature(ChromaDataStore).parameters


@pytest.mark.parametrize("indexer_class, change, builtin, message", [
    (VectorDBIndexer, {"db_config": None}, KeyError, "db_config is required"),
    (FulltextDBIndexer, {"db_engine": None}, KeyError, "db_engine is required"),
    (VectorDBIndexer, {"db_config": {}}, ValueError, "db_config is required"),
    (FulltextDBIndexer, {"db_engine": "Chroma"}, ValueError,
     "Unsupported fulltext db engine: Chroma (known engines: chroma, elasticsearch, opensearch)"),
])
def test_a_store_setting_error_is_also_the_builtin_a_caller_catches(indexer_class, change, builtin, message):
    # None in `change` removes the setting.
    opts = {k: v for k, v in dict(OPTS, **change).items() if not (k in change and change[k] is None)}
    with pytest.raises(builtin) as info:
        indexer_class().get_chunk("c", "f", **opts)
    assert isinstance(info.value, InvalidConfigError) and str(info.value) == message
    assert info.value.code == "VORN-KRV-INVALID-CONFIG"
    assert not isinstance(info.value, ValueError if builtin is KeyError else KeyError)


def test_native_store_classes_and_their_subclasses_stand_in_the_engine_map():
    class MyChroma(ChromaDataStore):
        pass

    indexer = VectorDBIndexer(data_store_map={"mine": MyChroma})
    opts = dict(OPTS, db_engine="mine")
    assert indexer.index_chunks([chunk("f", 1)], **opts)["total"] == 1
    with pytest.raises(InvalidConfigError, match=r"^Unsupported vector db engine: chroma \(known engines: mine\)$"):
        indexer.index_chunks([chunk("f", 1)], **OPTS)
    missing = {k: v for k, v in opts.items() if k != "em_invoker_kwargs"}
    with pytest.raises(InvalidConfigError, match="^em_invoker_kwargs is required$"):
        indexer.index_file_chunks([chunk("f", 1)], "f", **missing)
    with pytest.raises(TypeError):
        VectorDBIndexer(data_store_map={"x": dict})
    store = create_datastore_instance(None, {"collection_name": "docs"}, ChromaDataStore)
    assert isinstance(store, ChromaDataStore)
    store.fulltext.create([_chunk_record("r1")])
    assert [c.id for c in store.fulltext.retrieve(F.eq("id", "r1"), QueryOptions(limit=1))] == ["r1"]


def _chunk_record(chunk_id):
    from vorn_core.schema import Chunk
    return Chunk(content="x", metadata={"file_id": "f", "chunk_id": chunk_id, "order": 1.0},
                 id=chunk_id)


def test_store_errors_arrive_as_the_client_classes_the_indexers_retry():
    assert issubclass(vector_db_indexer.OSConnectionTimeout, vector_db_indexer.OSConnectionError)
    assert vector_db_indexer.DEFAULT_RETRYABLE_EXCEPTIONS[2] is store_errors.OpenSearchConnectionError
    for cls in vector_db_indexer.DEFAULT_RETRYABLE_EXCEPTIONS:
        assert cls.__module__ == "vorn_datastore.exceptions"


def test_a_python_subclass_logs_under_its_own_name(caplog):
    class MyIndexer(FulltextDBIndexer):
        pass

    with caplog.at_level(logging.INFO):
        MyIndexer().index_chunks([chunk("f", 1)], db_engine="chroma",
                                 db_config={"collection_name": "docs"})
    assert {r.name for r in caplog.records} == {"MyIndexer"}
    assert "Finished indexing 1 chunks" in caplog.messages


def test_public_names():
    assert isinstance(VectorDBIndexer(), BaseIndexer) and isinstance(FulltextDBIndexer(), BaseIndexer)
    assert vector_db_indexer.EM_INVOKER_KWARGS_KEY == "em_invoker_kwargs"
    assert redact_em_invoker_kwargs({"model_id": "m", "credentials": "k",
                                     "config": {"api_key": "k"}}) == {"model_id": "m", "config": {}}
    assert VectorDBIndexer.__module__ == "vorn_tessary.indexer.vector.vector_db_indexer"
    assert OpenSearchDataStore.__module__ == "vorn_datastore.data_store"


def _unreachable():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return f"http://127.0.0.1:{s.getsockname()[1]}"


@pytest.mark.parametrize("retryable, attempts_logged, errors_logged", [
    (None, 3, 0),                                    # the clients' connection errors
    ([vector_db_indexer.OSConnectionError], 3, 0),   # a caller's list, matched by subclass
    ([KeyError], 0, 1),                              # not in the list: no repeat
])
def test_retryable_exceptions_are_python_classes(caplog, retryable, attempts_logged, errors_logged):
    indexer = VectorDBIndexer(retryable_exceptions=retryable)
    opts = {"em_invoker_kwargs": {"model_id": "hashed/8"}, "db_engine": "opensearch",
            "db_config": {"index_name": "docs", "url": _unreachable()}}
    with caplog.at_level(logging.WARNING):
        result = indexer.index_chunks([chunk("f", 1)], **opts)
    assert result["success"] is False and result["total"] == 0
    assert sum("Attempt" in m for m in caplog.messages) == attempts_logged
    assert sum(m.startswith("Exception during batch processing: OpenSearchConnectionError")
               for m in caplog.messages) == errors_logged
    with pytest.raises(vector_db_indexer.OSConnectionError):
        FulltextDBIndexer().index_chunks([chunk("f", 1)], max_retries=0, db_engine="opensearch",
                                         db_config=opts["db_config"])


def _stored(chunk_id, order, **metadata):
    from vorn_core.schema import Chunk
    return Chunk(content=f"text {chunk_id}", id=chunk_id,
                 metadata=dict(metadata, file_id="f", chunk_id=chunk_id, order=order))


REQUIRED = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"}


def test_pages_read_stored_metadata_as_the_element_record_does(tmp_path):
    """Pages are built straight from the stored text: the element record's
    rules (structure lifted out, required keys first) and Python's json
    values (floats stay floats, big integers) hold."""
    config = {"collection_name": "docs", "persist_directory": str(tmp_path)}
    store = ChromaDataStore(**config)
    store.with_fulltext()
    store.fulltext.create([
        _stored("a", 1.0, structure="title", n=[1, {"x": None, "y": -0.5}], **REQUIRED),
        _stored("b", 2.0, **REQUIRED),  # no structure
        _stored("c", 3.0, big=10**20, neg=-(2**64), s="\u00e9\n", **REQUIRED),
        _stored("d", 4.0, **{k: REQUIRED[k] for k in reversed(REQUIRED)}, structure="x"),
    ])
    chunks = FulltextDBIndexer().get_file_chunks("f", 0, 10, db_engine="chroma",
                                                 db_config=config)["chunks"]
    assert [c["structure"] for c in chunks] == ["title", "uncategorized", "uncategorized", "x"]
    assert [list(c) for c in chunks] == [["text", "structure", "metadata"]] * 4
    a, b, c, d = (c["metadata"] for c in chunks)
    assert list(a) == ["source", "source_type", "loaded_datetime", "n", "file_id", "chunk_id", "order"]
    assert a["n"] == [1, {"x": None, "y": -0.5}] and type(a["order"]) is float
    assert list(b)[:3] == list(REQUIRED) and "structure" not in b
    assert c["big"] == 10**20 and c["neg"] == -(2**64)
    assert c["s"] == "\u00e9\n"
    assert list(d) == ["source", "source_type", "loaded_datetime", "file_id", "chunk_id", "order"]
    assert chunks[0]["text"] == "text a"


@pytest.mark.parametrize("metadata", [
    {"source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00"},  # no source
    dict(REQUIRED, source=1),
    dict(REQUIRED, structure=["not", "text"]),
])
def test_a_stored_record_that_is_no_element_fails_the_page(tmp_path, metadata):
    config = {"collection_name": "docs", "persist_directory": str(tmp_path)}
    store = ChromaDataStore(**config)
    store.with_fulltext()
    store.fulltext.create([_stored("a", 1.0, **REQUIRED), _stored("b", 2.0, **metadata)])
    with pytest.raises(ValueError, match="validation error"):
        FulltextDBIndexer().get_file_chunks("f", 0, 10, db_engine="chroma", db_config=config)


class ElementList(list):
    """A list the indexers take the exact way (element maps converted inside
    the operation), where a plain list of plain dicts is written straight to
    stored text."""


def _written(tmp_path, name, elements, indexer):
    config = {"collection_name": name, "persist_directory": str(tmp_path)}
    opts = dict(OPTS, db_config=config)
    result = indexer.index_file_chunks(elements, "f", **opts)
    return result, indexer.get_file_chunks("f", 0, 50, **opts)["chunks"]


@pytest.mark.parametrize("indexer", [FulltextDBIndexer, VectorDBIndexer])
def test_dicts_written_straight_to_stored_text_read_back_as_the_element_path_keeps_them(
        tmp_path, indexer):
    odd = [
        # Required keys last, an open "structure" key (takes the element's
        # structure in place), tuples, floats that look like integers,
        # exponents, nested dicts, None, non-ASCII and control characters.
        {"text": "caf\u00e9 \"q\"\n", "structure": "title",
         "metadata": {"page": (1, 2.0), "structure": "own", "file_id": "f", "chunk_id": "c1",
                      "order": 1.0, "score": 1e16, "tiny": 5e-324, "neg": -0.0,
                      "nested": {"a": [None, True, {"b": "\u2028\t"}]}, "n": 2**63 - 1,
                      "source": "a.pdf", "source_type": "pdf",
                      "loaded_datetime": "2024-01-01 00:00:00"}},
        {"text": "no structure", "metadata": dict(REQUIRED, file_id="f", chunk_id="c2", order=2)},
    ]
    ix = indexer()
    fast = _written(tmp_path, "fast", odd, ix)
    exact = _written(tmp_path, "exact", ElementList(odd), ix)
    assert fast == exact
    assert fast[0]["success"] and fast[0]["total"] == 2
    first = fast[1][0]
    assert first["structure"] == "title" and list(first["metadata"])[:4] == [
        "source", "source_type", "loaded_datetime", "page"]
    assert type(first["metadata"]["score"]) is float and first["metadata"]["page"] == [1, 2.0]
    assert "structure" not in first["metadata"]
    assert list(first["metadata"])[-1] == ("em_invoker_kwargs" if indexer is VectorDBIndexer else "n")


@pytest.mark.parametrize("indexer", [FulltextDBIndexer, VectorDBIndexer])
@pytest.mark.parametrize("bad", [
    {"chunk_id": ""},                 # an empty id
    {"chunk_id": 7},                  # an id that is no text
    {"score": float("nan")},          # refused by the stores
    {"big": 2**70},                   # beyond 64 bits: kept exactly
    {"em_invoker_kwargs": {"x": 1}},  # a key the vector indexer sets itself
])
def test_elements_the_fast_path_leaves_alone_answer_as_before(tmp_path, indexer, bad):
    elements = [chunk("f", 1), chunk("f", 2)]
    elements[1]["metadata"].update(bad)

    def outcome(items, name):
        try:
            return _written(tmp_path, name, items, indexer())
        except Exception as e:  # the exact way raises some of them
            return type(e), str(e)

    assert outcome(elements, "fast") == outcome(ElementList(elements), "exact")


class ElementDict(dict):
    """An element the single-chunk writes take the exact way."""


@pytest.mark.parametrize("indexer", [FulltextDBIndexer, VectorDBIndexer])
@pytest.mark.parametrize("change", [
    {},                                            # written straight to stored text
    {"structure": "own", "nested": {"a": (1, 2.0)}},
    {"chunk_id": 7},                               # the exact way decides
    {"file_id": ""},
    {"big": 2**70},
    {"em_invoker_kwargs": {"x": 1}},
])
def test_single_chunks_written_from_dicts_answer_and_read_back_as_the_element_path(
        tmp_path, indexer, change):
    def outcome(wrap, name):
        opts = dict(OPTS, db_config={"collection_name": name, "persist_directory": str(tmp_path)})
        ix, steps = indexer(), []
        element = chunk("f", 1)
        element["metadata"].update(change)
        for op, text in (("update_chunk", "before"), ("index_chunk", "first"),
                         ("update_chunk", "second")):
            element["text"] = text
            try:
                steps.append(getattr(ix, op)(wrap(element), **opts))
            except Exception as e:  # the exact way raises some of them
                steps.append((type(e), str(e)))
            steps.append(ix.get_chunk("f-1", "f", **opts))
        return steps

    fast, exact = outcome(lambda e: e, "fast"), outcome(ElementDict, "exact")
    assert fast == exact
    assert fast[1] is None  # an update of a chunk not stored writes nothing
    if not change:
        assert [fast[3]["text"], fast[5]["text"]] == ["first", "second"]
        assert fast[5]["structure"] == "paragraph" and fast[5]["metadata"]["order"] == 1.0
    assert indexer().get_chunk("missing", "f", **dict(OPTS, db_config={
        "collection_name": "fast", "persist_directory": str(tmp_path)})) is None


@pytest.mark.parametrize("indexer", [FulltextDBIndexer, VectorDBIndexer])
def test_the_chroma_server_keeps_dicts_written_straight_to_text_as_the_element_path(indexer):
    url = os.environ.get("VT_CHROMA_URL")
    if not url:
        pytest.skip("VT_CHROMA_URL is not set: run under scripts/with-test-servers")
    address = urllib.parse.urlparse(url)

    def written(name, wrap):
        opts = dict(OPTS, db_config={"collection_name": name, "host": address.hostname,
                                     "port": address.port})
        elements = [chunk("f", n) for n in (1, 2, 3)]
        # Scalars Chroma filters on beside lists, objects, None and keys it
        # is not given (a "#" key, the record's own key).
        elements[1]["metadata"].update({"flag": True, "score": 0.5, "n": -7, "none": None,
                                        "nested": {"a": [1, "\u00e9"]}, "#hidden": "x",
                                        "_vt_metadata": "mine", "caf\u00e9": "\"q\"\n"})
        ix = indexer()
        assert ix.index_file_chunks(wrap(elements), "f", **opts)["success"]
        return ix.get_file_chunks("f", 0, 10, **opts), ix.get_chunk("f-2", "f", **opts)

    tag = uuid.uuid4().hex[:8]
    fast, exact = written(f"vt-fast-{tag}", list), written(f"vt-exact-{tag}", ElementList)
    assert fast == exact
    assert fast[1]["metadata"]["score"] == 0.5 and fast[1]["metadata"]["caf\u00e9"] == "\"q\"\n"
    assert [c["metadata"]["chunk_id"] for c in fast[0]["chunks"]] == ["f-1", "f-2", "f-3"]


def test_a_lone_surrogate_in_metadata_fails_as_python_s_encoder_does():
    md_chunk = chunk("f", 1)
    md_chunk["metadata"]["note"] = "ab\ud800c"
    with pytest.raises(UnicodeEncodeError) as got:
        FulltextDBIndexer().index_chunks([md_chunk], **OPTS)
    with pytest.raises(UnicodeEncodeError) as want:
        "ab\ud800c".encode("utf-8")
    assert str(got.value) == str(want.value)
    assert (got.value.object, got.value.start, got.value.end) == ("ab\ud800c", 2, 3)


READ_ONLY_CHILD = """
import json, sys
from vorn_datastore import ChromaDataStore
from vorn_inference import HashedEMInvoker
from vorn_tessary.indexer.fulltext import FulltextDBIndexer
folder = sys.argv[1]
opts = {"db_engine": "chroma", "db_config": {"collection_name": "docs", "persist_directory": folder}}
page = FulltextDBIndexer().get_file_chunks("f", 0, 10, **opts)
text = ChromaDataStore(collection_name="docs", persist_directory=folder)
text.with_fulltext()
found = text.fulltext.search("chunk", limit=5)
vectors = ChromaDataStore(collection_name="vecs", persist_directory=folder)
vectors.with_vector(em_invoker=HashedEMInvoker(8))
near = vectors.vector.search("chunk", k=5)
try:
    text.fulltext.create(found[:1])
    wrote = "written"
except OSError as e:
    wrote = str(e)
print(json.dumps([page["pagination"]["total_chunks"], len(found), len(near), wrote]))
"""


def test_an_index_the_user_may_not_write_is_read():
    folder = tempfile.mkdtemp(prefix="vt-read-only-")
    try:
        three = [chunk("f", n) for n in (1, 2, 3)]
        config = {"persist_directory": folder}
        assert FulltextDBIndexer().index_file_chunks(
            three, "f", db_engine="chroma", db_config=dict(config, collection_name="docs"))["success"]
        assert VectorDBIndexer().index_file_chunks(
            three, "f", db_engine="chroma", db_config=dict(config, collection_name="vecs"),
            em_invoker_kwargs={"model_id": "hashed/8"})["success"]
        run = _read_only_run(folder, READ_ONLY_CHILD, folder)
        assert run.returncode == 0, run.stderr
        total, found, near, wrote = json.loads(run.stdout)
        assert (total, found, near) == (3, 3, 3)
        assert "readonly" in wrote
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(folder + "-package", ignore_errors=True)


def _read_only_run(folder, program, *args):
    """Makes `folder` and its files read-only and runs `program` on them as
    a user that may not write them."""
    for name in os.listdir(folder):
        os.chmod(os.path.join(folder, name), 0o444)
    os.chmod(folder, 0o555)
    # Root writes whatever the modes say: the reader runs as nobody then,
    # from a copy of the package nobody can reach wherever the checkout lies.
    env = dict(os.environ)
    if os.getuid() == 0:
        env["PYTHONPATH"] = _package_copy_for_all(folder + "-package")

        def as_nobody():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
    else:
        # The child starts in /, where a relative PYTHONPATH finds nothing.
        env["PYTHONPATH"] = _package_root()
        as_nobody = None
    return subprocess.run([sys.executable, "-c", program, *args], capture_output=True,
                          text=True, preexec_fn=as_nobody, env=env, cwd="/")


READ_ONLY_GRAPH_CHILD = """
import json, sys
from vorn_datastore.graph import SqliteGraphCapability
from vorn_tessary.indexer.graph.regulation import GraphIndexer
graph = SqliteGraphCapability(sys.argv[1] + "/graph.db")
ix = GraphIndexer(graph, "ro")
chunks = ix.get_file_chunks("f")["chunks"]
wrote = ix.index_file_chunks(json.loads(sys.argv[2]), "g")
print(json.dumps([len(chunks), graph.node_count(), wrote["success"]]))
"""


def test_a_graph_the_user_may_not_write_is_read():
    from vorn_datastore.graph import SqliteGraphCapability
    from vorn_tessary.indexer.graph.regulation import GraphIndexer

    def chunks(file_id):
        return [{"text": "Pasal 1", "structure": "body",
                 "metadata": {"chunk_id": f"{file_id}-c1", "file_id": file_id,
                              "nodes": [{"id": f"{file_id}-c1", "type": "Chunk",
                                         "properties": {"chunk_id": f"{file_id}-c1", "file_id": file_id}}],
                              "edges": []}}]

    folder = tempfile.mkdtemp(prefix="vt-read-only-graph-")
    try:
        graph = SqliteGraphCapability(folder + "/graph.db")
        assert GraphIndexer(graph, "ro").index_file_chunks(chunks("f"), "f")["success"]
        nodes = graph.node_count()
        del graph
        run = _read_only_run(folder, READ_ONLY_GRAPH_CHILD, folder, json.dumps(chunks("g")))
        assert run.returncode == 0, run.stderr
        assert json.loads(run.stdout) == [1, nodes, False]
    finally:
        os.chmod(folder, 0o755)
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(folder + "-package", ignore_errors=True)


def _package_root():
    """The built package tree: the folder vorn_tessary is imported from."""
    import vorn_tessary
    return os.path.dirname(os.path.dirname(os.path.abspath(vorn_tessary.__file__)))


def _package_copy_for_all(target):
    """The built package tree linked or copied into `target`, which every
    user may read."""

    def link_or_copy(src, dst):
        try:
            os.link(src, dst)
        except OSError:
            shutil.copy2(src, dst)
        os.chmod(dst, os.stat(dst).st_mode | 0o444)

    shutil.copytree(_package_root(), target, copy_function=link_or_copy,
                    ignore=shutil.ignore_patterns("CMakeFiles", "__pycache__"))
    for here, dirs, _ in os.walk(target):
        os.chmod(here, 0o755)
    return target


@pytest.mark.parametrize("cls", [VectorDBIndexer, FulltextDBIndexer])
def test_fields_read_back_with_their_defaults(cls):
    from vorn_tessary.indexer._db_constants import (DEFAULT_DATA_STORE_MAP,
                                                    DEFAULT_RETRYABLE_EXCEPTIONS)

    class Mine(cls):
        pass

    for indexer in (cls(), cls(data_store_map={}, retryable_exceptions=[])):
        assert indexer.data_store_map is DEFAULT_DATA_STORE_MAP
        assert indexer.retryable_exceptions is DEFAULT_RETRYABLE_EXCEPTIONS
        assert indexer.logger is logging.getLogger(cls.__name__)
    engines, errors = {"mine": ChromaDataStore}, [KeyError]
    mine = Mine(data_store_map=engines, retryable_exceptions=errors)
    assert mine.data_store_map is engines and mine.retryable_exceptions is errors
    assert mine.logger.name == "Mine"


class TwoPerChunk(VectorDBIndexer):
    """Stores each chunk twice: as itself and as its caption."""

    def _build_write_payload(self, chunks, vector_capability):
        from vorn_core.schema import Chunk
        pairs = super()._build_write_payload(chunks, vector_capability)
        captions = [Chunk(content="caption of " + c.content, metadata=dict(c.metadata),
                          id=c.id + "-caption") for c in chunks]
        vectors = self._embed_inputs(vector_capability, [c.content for c in captions])
        return pairs + list(zip(captions, vectors))


class Nothing(VectorDBIndexer):
    def _build_write_payload(self, chunks, vector_capability):
        return []


class Interrupting(VectorDBIndexer):
    def _embed_inputs(self, vector_capability, inputs):
        raise KeyboardInterrupt


def test_write_payload_and_embedding_overrides_are_the_ones_used(tmp_path):
    opts = dict(OPTS, db_config={"collection_name": "docs", "persist_directory": str(tmp_path)})
    chunks = [chunk("f", 1), chunk("f", 2), chunk("f", 3)]
    assert TwoPerChunk().index_chunks(chunks, batch_size=2, **opts)["total"] == 6
    assert TwoPerChunk().index_file_chunks(chunks, "f", **opts)["total"] == 6
    assert VectorDBIndexer().get_file_chunks("f", 0, 10, **opts)["pagination"]["total_chunks"] == 6
    assert Nothing().index_chunks(chunks, **opts) == {"success": True, "error_message": "",
                                                      "total": 0}
    assert Nothing().index_chunk(chunk("f", 1), **opts)["success"] is False
    with pytest.raises(KeyboardInterrupt):
        Interrupting().index_chunks(chunks, **opts)


def test_the_chroma_server_reads_records_back_as_the_embedded_store_does(tmp_path):
    """Reads take their records straight from the server's answers: the same
    records as the embedded store, in every read, and chunks read back carry
    the indexed values another store files them under."""
    url = os.environ.get("VT_CHROMA_URL")
    if not url:
        pytest.skip("VT_CHROMA_URL is not set: run under scripts/with-test-servers")
    from vorn_inference import HashedEMInvoker
    address = urllib.parse.urlparse(url)
    name = f"vt-read-{uuid.uuid4().hex[:8]}"
    server = ChromaDataStore(collection_name=name, host=address.hostname, port=address.port)
    local = ChromaDataStore(collection_name="docs", persist_directory=str(tmp_path))
    chunks = [_stored("a", 2.0, **REQUIRED),
              _stored("b", 1.0, s="\u00e9 \"q\"\n\\", n=[1, {"x": None}], big=10**20, **REQUIRED),
              _stored("c", 3.0, flag=True, **REQUIRED)]
    chunks[2].content = "text c \u00e9 chunk"
    for store in (server, local):
        store.with_fulltext()
        store.with_vector(em_invoker=HashedEMInvoker(8))
        store.vector.create_from_vector([(c, HashedEMInvoker(8).invoke([c.content])[0]) for c in chunks])

    def reads(store):
        def plain(found):
            return sorted((c.id, c.content, c.metadata) for c in found)
        ordered = [c.id for c in store.fulltext.retrieve(
            None, QueryOptions(order_by="metadata.order", descending=True, offset=1, limit=2))]
        return (plain(store.fulltext.retrieve()),
                plain(store.fulltext.retrieve(F.eq("metadata.file_id", "f"))),
                plain(store.fulltext.search("text \u00e9", limit=5)),
                plain(c for c, _ in store.vector.search("text", k=3)),
                ordered, store.get_size())

    got = reads(server)
    assert got == reads(local)
    assert got[4] == ["a", "b"] and got[0][1][2]["s"] == "\u00e9 \"q\"\n\\"
    assert [type(s) for _, s in server.vector.search("text", k=3)] == [float] * 3

    # Chunks read from the server file under their keys elsewhere.
    again = ChromaDataStore(collection_name="again", persist_directory=str(tmp_path))
    again.with_fulltext()
    again.fulltext.create(server.fulltext.retrieve())
    assert sorted(c.id for c in again.fulltext.retrieve(F.eq("metadata.chunk_id", "b"))) == ["b"]
    assert sorted(c.id for c in again.fulltext.retrieve(F.eq("metadata.file_id", "f"))) == ["a", "b", "c"]

    # Records another client wrote: their metadata as the server keeps it.
    base = f"{url}/api/v2/tenants/default_tenant/databases/default_database/collections"

    def post(path, body):
        request = urllib.request.Request(base + path, json.dumps(body).encode(),
                                         {"Content-Type": "application/json"})
        with urllib.request.urlopen(request) as answer:
            return json.load(answer)
    collection = post("", {"name": name, "get_or_create": True})["id"]
    post(f"/{collection}/add", {"ids": ["y", "z"], "documents": ["foreign", None],
                                "metadatas": [{"file_id": "g", "k": 1}, None],
                                "embeddings": [[1.0] + [0.0] * 7] * 2})
    assert [(c.id, c.content, c.metadata) for c in server.fulltext.retrieve(
        F.in_("id", ["y", "z"]), QueryOptions(order_by="id"))] == [
        ("y", "foreign", {"file_id": "g", "k": 1}), ("z", "", {})]


@pytest.mark.parametrize("bad", [float("nan"), float("-inf"), "ab\ud800c"])
def test_metadata_no_store_can_hold_is_refused_as_each_indexer_answers_failures(tmp_path, bad):
    opts = dict(OPTS, db_config={"collection_name": "docs", "persist_directory": str(tmp_path)})
    refused = chunk("f", 2)
    refused["metadata"]["x"] = bad
    for indexer in (FulltextDBIndexer(), VectorDBIndexer()):
        assert indexer.index_file_chunks([chunk("f", 1)], "f", **opts)["success"]
        if isinstance(indexer, FulltextDBIndexer):  # its writes raise what the store refused
            with pytest.raises(ValueError):
                indexer.index_file_chunks([refused], "f", **opts)
        else:  # its writes answer a failure map
            result = indexer.index_file_chunks([refused], "f", **opts)
            assert (result["success"], result["total"]) == (False, 0) and result["error_message"]
        # Either way the file keeps the chunks it had.
        stored = indexer.get_file_chunks("f", 0, 10, **opts)["chunks"]
        assert [c["metadata"]["chunk_id"] for c in stored] == ["f-1"]
