"""The local embedder with the hub's smallest sentence model: its vectors
equal the Python stack's (onnxruntime + tokenizers, testdata/embedding/
make_goldens.py), it runs offline once the model is cached, and what it
cannot load fails by name."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

from offline import isolation
from vorn_inference.em_invoker import LocalEMInvoker, build_em_invoker
from vorn_inference.exceptions import ProviderError

ROOT = pathlib.Path(__file__).resolve().parents[2]
GOLDENS = json.loads((ROOT / "testdata" / "embedding" / "vectors.json").read_text(encoding="utf-8"))
MODEL = "huggingface/" + GOLDENS["repo"]


@pytest.mark.parametrize("precision", ["fp32", "int8"])
def test_vectors_equal_the_python_stacks(precision):
    em = build_em_invoker(model_id=MODEL, config={"precision": precision})
    assert isinstance(em, LocalEMInvoker)
    got = em.invoke(GOLDENS["texts"])
    want = GOLDENS["vectors"][precision]
    assert [len(v) for v in got] == [len(v) for v in want]
    assert max(abs(a - b) for g, w in zip(got, want) for a, b in zip(g, w)) < 1e-5
    assert em.invoke([]) == []


def hub_snapshot(repo):
    """The folder of `repo`'s main revision in the hub's cache."""
    cache = os.environ.get("HF_HUB_CACHE") or os.path.join(
        os.environ.get("HF_HOME") or os.path.join(os.environ.get("XDG_CACHE_HOME") or
                                                  os.path.expanduser("~/.cache"), "huggingface"), "hub")
    storage = pathlib.Path(cache) / ("models--" + repo.replace("/", "--"))
    return storage / "snapshots" / (storage / "refs" / "main").read_text().strip()


def test_a_folder_with_a_sentence_transformers_configuration_follows_it(tmp_path):
    build_em_invoker(model_id=MODEL)  # cached
    snapshot = hub_snapshot(GOLDENS["repo"])
    (tmp_path / "onnx").mkdir()
    (tmp_path / "onnx" / "model.onnx").symlink_to(snapshot / "onnx" / "model.onnx")
    (tmp_path / "tokenizer.json").symlink_to(snapshot / "tokenizer.json")
    (tmp_path / "1_Pooling").mkdir()
    (tmp_path / "modules.json").write_text(json.dumps([
        {"idx": 0, "name": "0", "path": "", "type": "sentence_transformers.models.Transformer"},
        {"idx": 1, "name": "1", "path": "1_Pooling", "type": "sentence_transformers.models.Pooling"},
        {"idx": 2, "name": "2", "path": "2_Normalize", "type": "sentence_transformers.models.Normalize"}]))
    (tmp_path / "1_Pooling" / "config.json").write_text(json.dumps(
        {"word_embedding_dimension": 384, "pooling_mode_mean_tokens": True}))
    (tmp_path / "sentence_bert_config.json").write_text(json.dumps({"max_seq_length": 256, "do_lower_case": False}))
    got = build_em_invoker(model_id=f"huggingface/{tmp_path}").invoke(GOLDENS["texts"])
    want = GOLDENS["vectors"]["fp32-256"]  # the long text cut at 256 tokens, not 128
    assert max(abs(a - b) for g, w in zip(got, want) for a, b in zip(g, w)) < 1e-5


@pytest.mark.parametrize("name", ["manuals", "cjk"])
def test_token_ids_equal_tokenizers_over_the_manuals(name):
    """The first pages of Debian's manuals (fetched as the benchmarks fetch
    them) and Debian Edu's Chinese and Japanese manuals, each text whole."""
    pytest.importorskip("fitz")
    sys.path.insert(0, str(ROOT / "testdata" / "embedding"))
    import compare_tokens
    from vorn_tessary._native import _testing
    goldens = json.loads((ROOT / "testdata" / "embedding" / "manual_digests.json").read_text())
    build_em_invoker(model_id="huggingface/" + goldens["repo"])  # cached
    want = goldens["sets"][name]
    texts, _ = compare_tokens.manual_texts(name == "cjk", goldens["pages_per_file"], want["files"])
    ids = _testing.wordpiece_ids(str(hub_snapshot(goldens["repo"]) / "tokenizer.json"), texts,
                                 compare_tokens.UNLIMITED)
    assert (len(texts), sum(map(len, ids))) == (want["texts"], want["ids"])
    assert compare_tokens.digest(ids) == want["sha256"]


def test_threads_share_one_model_and_agree():
    from concurrent.futures import ThreadPoolExecutor
    em = LocalEMInvoker(MODEL, {"batch_size": 2})
    texts = GOLDENS["texts"][:2]
    with ThreadPoolExecutor(4) as pool:
        answers = list(pool.map(lambda _: em.invoke(texts), range(8)))
    assert all(a == answers[0] for a in answers)
    want = GOLDENS["vectors"]["fp32"][:2]
    assert max(abs(a - b) for g, w in zip(answers[0], want) for a, b in zip(g, w)) < 1e-5


CHILD = """
import sys
from vorn_inference.em_invoker import build_em_invoker
from vorn_inference.exceptions import ProviderError
try:
    v = build_em_invoker(model_id=sys.argv[1]).invoke(["offline text"])
    print("vector", len(v[0]))
except ProviderError as e:
    print(type(e).__name__, getattr(e, "status_code", None), e)
"""


def run_child(env_changes, model=MODEL):
    """What a fresh process without network answers for `model`."""
    prefix = isolation()
    if prefix is None:
        pytest.skip("network namespaces are not permitted here")
    env = dict(os.environ, **env_changes)
    env["PYTHONPATH"] = os.pathsep.join(os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p)
    run = subprocess.run(prefix + [sys.executable, "-c", CHILD, model], capture_output=True, text=True, env=env,
                         timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]
    return run.stdout.strip()


def test_runs_without_network_once_cached_and_fails_clearly_before(tmp_path):
    build_em_invoker(model_id=MODEL)  # cached in this machine's hub cache
    assert run_child({}) == "vector 384"
    assert run_child({"HF_HUB_OFFLINE": "1"}) == "vector 384"
    empty = str(tmp_path / "empty-cache")
    out = run_child({"HF_HUB_CACHE": empty})
    assert out.startswith("ProviderConnectionError None the model hub at ") and "not in the cache folder" in out, out
    out = run_child({"HF_HUB_CACHE": empty, "HF_HUB_OFFLINE": "1"})
    assert out.startswith("ProviderConnectionError None HF_HUB_OFFLINE is set"), out


def test_what_is_not_a_model_fails_by_name(tmp_path):
    (tmp_path / "tokenizer-only").mkdir()
    (tmp_path / "tokenizer-only" / "tokenizer.json").write_text("{}", encoding="utf-8")
    (tmp_path / "graph-only" / "onnx").mkdir(parents=True)
    (tmp_path / "graph-only" / "onnx" / "model.onnx").write_bytes(b"")
    with pytest.raises(ValueError, match="has no onnx/model.onnx"):
        build_em_invoker(model_id=f"huggingface/{tmp_path / 'tokenizer-only'}")
    with pytest.raises(ValueError, match="is not a model: it has no tokenizer.json"):
        build_em_invoker(model_id=f"huggingface/{tmp_path / 'graph-only'}")
    with pytest.raises(ProviderError) as info:
        build_em_invoker(model_id="huggingface/vorn-tessary-tests/no-such-model")
    assert info.value.status_code in (401, 403, 404)
    assert "no-such-model" in str(info.value)
    # A repository with only safetensors weights has no ONNX graph to run.
    with pytest.raises(ValueError, match="has no onnx/model.onnx"):
        build_em_invoker(model_id="huggingface/sentence-transformers/all-MiniLM-L6-v2")
    with pytest.raises(ValueError, match="precision must be"):
        build_em_invoker(model_id=MODEL, config={"precision": "fp16"})
    with pytest.raises(ValueError, match="LocalEMInvoker takes a model_id"):
        LocalEMInvoker("hashed/8")
