#!/usr/bin/python3
"""The image parsers and loader: ours against Pillow 9.4, python3-magic
0.4.26 and numpy doing the same steps in Python.

- Parsers: Base64 image elements (PNG, JPEG and WebP, 1 to 12 MP, sizes
  spread evenly) through PNG repair, MIME normalisation to PNG and the
  plain and small filter, one after the other, from Python dicts to Python
  dicts. The peer is the same three steps written with Pillow, magic and
  numpy (Image.open + load, magic.from_buffer, convert + save, convert("L")
  + std).
- Loader: a 50 MP JPEG (single frame: the file's bytes as Base64) and a
  100-frame GIF (each frame re-encoded as GIF), against magic.from_file,
  Image.open, load, seek, save and base64 in Python.

Answers are checked first (the same elements kept, the same MIME types
out, decoded pictures within 2 levels). Then the two sides alternate round
by round and the paired ratios (peer time / our time) are printed as min /
median / max. One core: this process pinned to one CPU (ours: one thread,
peer: one process). All cores: ours on our shared pool inside one call (one
thread per CPU), the peer on one process per CPU (a ProcessPoolExecutor
over the images). The machine is shared: read the load average printed
with each line.

    PYTHONPATH=build/python /usr/bin/python3 bench/image.py [--images 200] [--rounds 5]
"""
import argparse
import base64
import io
import os
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor

from paired import one_core, paired_ratios, report
from peers import require

Image = require("PIL.Image", None)
PIL = require("PIL", "9.4")
np = require("numpy", "1.24")
magic = require("magic", None)

from vorn_tessary.loader.image import ImageLoader  # noqa: E402
from vorn_tessary.parser.image import (ImageMIMENormalizationParser,  # noqa: E402
                                       ImagePlainSmallFilterParser, ImagePngRepairParser)


def make_picture(index, megapixels, kind):
    w = int((megapixels * 1e6 * 4 / 3) ** 0.5)
    h = int(megapixels * 1e6 / w)
    x = np.linspace(0, 255, w, dtype=np.float32)
    y = np.linspace(0, 255, h, dtype=np.float32)[:, None]
    rng = np.random.default_rng(index)
    noise = rng.integers(0, 24, (h, w), dtype=np.uint8)
    rgb = np.stack([(x + y * 0) % 256, (y + x * 0.5) % 256, (x * 0.3 + y * 0.7) % 256], axis=-1)
    rgb = (rgb.astype(np.uint8) + noise[..., None]).astype(np.uint8)
    im = Image.fromarray(rgb, "RGB")
    out = io.BytesIO()
    im.save(out, {"png": "PNG", "jpeg": "JPEG", "webp": "WEBP"}[kind])
    return out.getvalue()


def elements_of(pictures):
    out = []
    for i, data in enumerate(pictures):
        media = {"media_id": f"image_{i}", "media_type": "image",
                 "media_content": base64.b64encode(data).decode(), "media_content_type": "base64"}
        out.append({"text": f"[image_{i}]", "structure": "image",
                    "metadata": {"source": "bench", "source_type": "image", "loaded_datetime": "2026-01-01 00:00:00",
                                 "media": [media], "coordinates": [0, 100, 0, 100]}})
    return out


# ---- the peer: the three parsers' steps in Python


def peer_repair(content):
    data = base64.b64decode(content)
    if not data.startswith(b"\x89PNG\r\n\x1a\n"):
        return content
    Image.open(io.BytesIO(data)).load()
    return content


def peer_normalize(content):
    data = base64.b64decode(content.split(",", 1)[-1])
    mime = magic.from_buffer(data, mime=True)
    if mime == "image/png":
        return base64.b64encode(data).decode()
    im = Image.open(io.BytesIO(data))
    if im.mode == "RGBA":
        bg = Image.new("RGB", im.size, (255, 255, 255))
        bg.paste(im, mask=im.split()[3])
        im = bg
    out = io.BytesIO()
    im.save(out, "PNG")
    return base64.b64encode(out.getvalue()).decode()


def peer_keep(element):
    content = element["metadata"]["media"][0]["media_content"]
    im = Image.open(io.BytesIO(base64.b64decode(content))).convert("L")
    return float(np.array(im).std()) / 255.0 > 0.05


def peer_one(element):
    element = {**element, "metadata": {**element["metadata"]}}
    media = [dict(m) for m in element["metadata"]["media"]]
    for m in media:
        m["media_content"] = peer_repair(m["media_content"])
    for m in media:
        m["media_content"] = peer_normalize(m["media_content"])
    element["metadata"]["media"] = media
    return element if peer_keep(element) else None


def peer_parsers(elements, pool=None):
    done = pool.map(peer_one, elements, chunksize=1) if pool else map(peer_one, elements)
    return [e for e in done if e is not None]


def ours_parsers(elements):
    # Nested calls, so each step's input list is freed as soon as the next step has its answer.
    return ImagePlainSmallFilterParser().parse(
        ImageMIMENormalizationParser().parse(ImagePngRepairParser().parse(elements)))


def same_pictures(a, b):
    ia = np.asarray(Image.open(io.BytesIO(a)).convert("RGB"), dtype=np.int16)
    ib = np.asarray(Image.open(io.BytesIO(b)).convert("RGB"), dtype=np.int16)
    return ia.shape == ib.shape and int(np.abs(ia - ib).max()) <= 2


def check_parsers(ours, peer):
    assert [e["text"] for e in ours] == [e["text"] for e in peer], "different elements kept"
    for x, y in zip(ours, peer):
        a = base64.b64decode(x["metadata"]["media"][0]["media_content"])
        b = base64.b64decode(y["metadata"]["media"][0]["media_content"])
        assert magic.from_buffer(a, mime=True) == magic.from_buffer(b, mime=True)
        assert same_pictures(a, b), x["text"]


# ---- the loader


def peer_load(path):
    assert magic.from_file(path, mime=True).startswith("image/")
    with open(path, "rb") as f:
        data = f.read()
    im = Image.open(io.BytesIO(data))
    if getattr(im, "n_frames", 1) <= 1:
        im.load()
        return [base64.b64encode(data).decode()]
    out = []
    for i in range(im.n_frames):
        im.seek(i)
        buf = io.BytesIO()
        im.save(buf, format=im.format or "PNG")
        out.append(base64.b64encode(buf.getvalue()).decode())
    return out


def ours_load(path):
    return [e["metadata"]["media"][0]["media_content"] for e in ImageLoader().load(path)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--images", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    cpus = len(os.sched_getaffinity(0))
    kinds = ["png", "jpeg", "webp"]
    sizes = [1 + 11 * i / max(1, args.images - 1) for i in range(args.images)]
    print(f"making {args.images} pictures of 1 to 12 MP ...", flush=True)
    total_mp = sum(sizes)
    elements = elements_of(make_picture(i, mp, kinds[i % 3]) for i, mp in enumerate(sizes))

    # Checked in slices, so both sides' answers are held for a few pictures at a time; during the
    # timed rounds only the input and the round's own answer are in memory.
    for i in range(0, len(elements), 10):
        check_parsers(ours_parsers(elements[i:i + 10]), peer_parsers(elements[i:i + 10]))
    print(f"parsers: {len(elements)} images, {total_mp:.0f} MP, answers agree")
    t = time.perf_counter(); ours_parsers(elements); t_ours = time.perf_counter() - t
    t = time.perf_counter(); peer_parsers(elements); t_peer = time.perf_counter() - t
    print(f"  all cores, one round: ours {len(elements) / t_ours:.1f} images/s ({total_mp / t_ours:.0f} MP/s); "
          f"peer one process {len(elements) / t_peer:.1f} images/s ({total_mp / t_peer:.0f} MP/s)")
    with one_core():
        ratios = paired_ratios(lambda: ours_parsers(elements), lambda: peer_parsers(elements), args.rounds)
    print(report("one core: ours 1 thread vs peer 1 process", ratios))
    with ProcessPoolExecutor(cpus) as pool:
        peer_parsers(elements[:cpus], pool)  # start the workers
        ratios = paired_ratios(lambda: ours_parsers(elements), lambda: peer_parsers(elements, pool), args.rounds)
    print(report(f"all cores: ours {cpus} pool threads in one process vs peer {cpus} processes", ratios))

    with tempfile.TemporaryDirectory() as tmp:
        jpeg = os.path.join(tmp, "big.jpg")
        with open(jpeg, "wb") as f:
            f.write(make_picture(7, 50, "jpeg"))
        gif = os.path.join(tmp, "anim.gif")
        frames = [Image.fromarray(np.full((240, 320), (k * 5) % 256, np.uint8), "L").convert("P") for k in range(100)]
        frames[0].save(gif, "GIF", save_all=True, append_images=frames[1:])
        for path, label in ((jpeg, "50 MP JPEG"), (gif, "100-frame GIF")):
            a, b = ours_load(path), peer_load(path)
            assert len(a) == len(b)
            assert all(same_pictures(base64.b64decode(x), base64.b64decode(y)) for x, y in zip(a, b))
            with one_core():
                ratios = paired_ratios(lambda: ours_load(path), lambda: peer_load(path), args.rounds)
            print(report(f"loader, {label}, one core: ours 1 thread vs peer 1 process", ratios))


if __name__ == "__main__":
    main()
