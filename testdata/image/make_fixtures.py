#!/usr/bin/python3
"""Writes the image fixtures of this folder and their goldens with Debian's
python3-pil 9.4.0 and python3-numpy 1.24.2, and the metafiles with Debian's
Inkscape 1.2.2 (run with /usr/bin/python3):

    testdata/image/make_fixtures.py

goldens.json holds, per fixture: Pillow's format, frame count, the mode of
each frame and its pixels (Base64 of the bytes in our frame layout: one byte
per sample, "1" as 0/255, "I" as little-endian int32, "P" indices with the
palette beside them), whether the PNG and JPEG encoders take the first
frame's mode, and the contrast ratio the plain-image filter computes
(numpy's population standard deviation of the "L" conversion over 255), or
the error Pillow raises.
"""
import base64
import io
import json
import os
import struct
import subprocess
import tempfile
import zlib

import numpy as np
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))


def gradient(mode, size=(16, 12)):
    w, h = size
    rgba = Image.new("RGBA", size)
    px = rgba.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = (x * 255 // (w - 1), y * 255 // (h - 1), (x * y * 7) % 256, 64 + (x * 12) % 192)
    if mode == "RGBA":
        return rgba
    if mode == "P":
        return rgba.convert("RGB").quantize(16)
    return rgba.convert(mode)


def save(name, image, fmt, **kw):
    path = os.path.join(HERE, name)
    image.save(path, fmt, **kw)
    return path


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def frames_of(path):
    out = []
    with Image.open(path) as im:
        fmt, n = im.format, getattr(im, "n_frames", 1)
        for i in range(n):
            im.seek(i)
            im.load()
            out.append(frame_golden(im))
    return fmt, n, out


def frame_golden(im):
    mode = im.mode
    if mode == "1":
        raw = im.convert("L").tobytes()
    elif mode == "I":
        raw = np.asarray(im, dtype="<i4").tobytes()
    else:
        raw = im.tobytes()
    g = {"mode": mode, "size": list(im.size), "pixels": base64.b64encode(raw).decode()}
    if mode == "P":
        g["palette"] = base64.b64encode(bytes(im.getpalette()[: 3 * 256])).decode()
    return g


def accepts(im, fmt):
    try:
        im.save(io.BytesIO(), fmt)
        return True
    except (OSError, KeyError, ValueError):
        return False


def ratio(path):
    with open(path, "rb") as f:
        data = f.read()
    im = Image.open(io.BytesIO(data)).convert("L")
    return float(np.array(im).std()) / 255.0


def metafiles():
    """shapes.emf and shapes.wmf, exported by Inkscape from shapes.svg."""
    with tempfile.TemporaryDirectory() as home:
        for kind in ("emf", "wmf"):
            subprocess.run(["inkscape", os.path.join(HERE, "shapes.svg"), f"--export-type={kind}",
                            "--export-filename", os.path.join(HERE, f"shapes.{kind}")],
                           check=True, capture_output=True, env=dict(os.environ, HOME=home), timeout=120)


def main():
    metafiles()
    goldens = {}
    made = []
    made.append(save("rgba.png", gradient("RGBA"), "PNG"))
    made.append(save("palette.png", gradient("P"), "PNG"))
    made.append(save("grey_alpha.png", gradient("LA"), "PNG"))
    i16 = Image.new("I;16", (5, 4))
    i16.putdata([x * 3000 for x in range(20)])
    made.append(save("grey16.png", i16, "PNG"))
    made.append(save("rgb.jpg", gradient("RGB"), "JPEG"))
    made.append(save("cmyk.jpg", gradient("CMYK"), "JPEG"))
    made.append(save("alpha.webp", gradient("RGBA"), "WEBP", lossless=True))
    frames = [gradient("RGB").rotate(90 * k, expand=False) for k in range(3)]
    made.append(save("three.gif", frames[0].quantize(8), "GIF", save_all=True,
                     append_images=[f.quantize(8) for f in frames[1:]], duration=100))
    made.append(save("three.tif", frames[0], "TIFF", save_all=True, append_images=frames[1:]))
    made.append(save("three.webp", frames[0], "WEBP", save_all=True, append_images=frames[1:], lossless=True))
    made.append(save("three.apng", frames[0], "PNG", save_all=True, append_images=frames[1:]))
    made.append(save("two.mpo", frames[0], "MPO", save_all=True, append_images=frames[1:2]))
    made.append(save("single.gif", gradient("P"), "GIF"))
    made.append(save("uniform_grey.png", Image.new("L", (8, 8), 128), "PNG"))
    near = Image.new("L", (10, 10), 128)
    near.putpixel((3, 3), 131)
    made.append(save("near_uniform_grey.png", near, "PNG"))
    made.append(save("one_pixel.png", Image.new("RGB", (1, 1), (10, 200, 30)), "PNG"))
    # A zTXt chunk with a broken CRC ahead of the image data: Pillow cannot
    # identify the file until the chunk is dropped.
    png = open(os.path.join(HERE, "one_pixel.png"), "rb").read()
    bad = chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"hello"))
    bad = bad[:-4] + b"\0\0\0\0"
    write("ztxt_blocks.png", png[:33] + bad + png[33:])
    made.append(os.path.join(HERE, "ztxt_blocks.png"))
    rgb_png = open(os.path.join(HERE, "rgba.png"), "rb").read()
    write("truncated.png", rgb_png[: len(rgb_png) // 2])
    made.append(os.path.join(HERE, "truncated.png"))

    # Crafted files that declare more than they hold.
    ihdr = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
    write("huge_declared.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"")) + chunk(b"IEND", b""))
    gif = bytearray(b"GIF89a" + struct.pack("<HH", 20000, 20000) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff")
    for _ in range(5000):
        gif += b"\x2c" + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00" + b"\x02\x02\x44\x01\x00"
    gif += b"\x3b"
    write("many_frames.gif", bytes(gif))
    write("oversized_frame.gif", b"GIF89a" + struct.pack("<HH", 10, 10) + b"\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff" +
          b"\x2c" + struct.pack("<HHHH", 0, 0, 60000, 60000) + b"\x00\x02\x02\x44\x01\x00\x3b")
    write("zero_screen.gif", b"GIF89a\x00\x00\x00\x00\x80\x00\x00" + b"\x00\x00\x00\xff\xff\xff" +
          b"\x2c" + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00\x02\x02\x44\x01\x00\x3b")
    # A TIFF whose second directory points back at the first.
    tif = bytearray(open(os.path.join(HERE, "three.tif"), "rb").read())
    first = struct.unpack("<I", tif[4:8])[0]
    count = struct.unpack("<H", tif[first:first + 2])[0]
    tif[first + 2 + 12 * count:first + 6 + 12 * count] = struct.pack("<I", first)
    write("looping_ifd.tif", bytes(tif))

    for path in made:
        name = os.path.basename(path)
        try:
            fmt, n, frames = frames_of(path)
            with Image.open(path) as im:
                enc = {"PNG": accepts(im, "PNG"), "JPEG": accepts(im, "JPEG")}
            goldens[name] = {"format": fmt, "n_frames": n, "frames": frames, "encoders": enc,
                             "ratio": ratio(path)}
        except Exception as e:  # the error Pillow raises
            goldens[name] = {"error": type(e).__name__}
    with open(os.path.join(HERE, "goldens.json"), "w") as f:
        json.dump(goldens, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
