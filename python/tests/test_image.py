"""The image loader and parsers at the Python boundary: the package paths,
constructor arguments and constants, and the "image" extra: with its codec
libraries hidden, the image components raise MissingDependencyError while
the parser package, the media filter and the PDF road still import."""
import base64
import os
import subprocess
import sys
import textwrap

import pytest

from vorn_tessary.loader.image import ImageLoader
from vorn_tessary.parser.image import (ImageMIMENormalizationParser, ImagePlainSmallFilterParser,
                                       ImagePngRepairParser)
from vorn_tessary.parser.image import image_mime_normalization_parser as mime_module

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "testdata", "image")


def fixture(name):
    return os.path.join(FIXTURES, name)


def test_loader_and_parsers_work_on_python_values():
    elements = ImageLoader().load(fixture("three.tif"), original_source="scan.tif")
    assert [e["structure"] for e in elements] == ["image"] * 3
    media = elements[0]["metadata"]["media"][0]
    assert elements[0]["text"] == "[" + media["media_id"] + "]"
    assert elements[0]["metadata"]["source"] == "scan.tif"
    normalized = ImageMIMENormalizationParser("image/jpeg", {"image/webp"}).parse(elements)
    assert base64.b64decode(normalized[0]["metadata"]["media"][0]["media_content"])[:3] == b"\xff\xd8\xff"
    assert ImagePngRepairParser().parse(normalized) == normalized
    assert len(ImagePlainSmallFilterParser(min_width=4, min_height=4, contrast_threshold=0.05).parse(elements)) == 3
    assert ImageLoader().is_image_file(fixture("rgb.jpg")) is True
    assert ImageLoader().is_image_file(fixture("absent.png")) is False


def test_normalization_configuration_and_constants():
    parser = ImageMIMENormalizationParser(supported_mime_types={"image/webp"})
    assert parser.supported_mime_types == {"image/webp", "image/png"}
    assert parser.target_format == "PNG"
    assert mime_module.SUPPORTED_TARGET_MIME_TYPES == {"image/jpeg", "image/png"}
    assert mime_module.METAFILE_MIME_SUFFIXES["image/x-wmf"] == mime_module.WMF_FILE_SUFFIX == ".wmf"
    assert mime_module.INKSCAPE_METAFILE_MIME_TYPES == {
        "image/emf", "image/x-emf", "image/wmf", "image/x-wmf", "application/octet-stream"}
    from vorn_tessary.exceptions import InvalidConfigError
    with pytest.raises(InvalidConfigError, match="'image/gif' is not supported"):
        ImageMIMENormalizationParser("image/gif")


SCRIPT = textwrap.dedent("""
    import base64, sys
    import vorn_tessary.parser
    from vorn_tessary.parser import MediaFilterParser
    import vorn_tessary.loader.pdf
    from vorn_tessary.loader.image import ImageLoader
    from vorn_tessary.parser.image import ImagePngRepairParser
    from vorn_tessary.exceptions import MissingDependencyError
    png = base64.b64encode(open(sys.argv[1], "rb").read()).decode()
    item = {"media_id": "m", "media_type": "image", "media_content": png, "media_content_type": "base64"}
    element = {"text": "", "structure": "image",
               "metadata": {"source": "s", "source_type": "image", "loaded_datetime": "t", "media": [item]}}
    for call in (lambda: ImageLoader().load(sys.argv[1]), lambda: ImagePngRepairParser().parse([element])):
        try:
            call()
            print("loaded")
        except MissingDependencyError as e:
            print("missing", 'vorn-tessary[image]' in str(e))
""")


def test_hidden_codec_libraries_fail_only_the_image_components(tmp_path):
    # An empty file in place of one codec library makes the extra's module
    # fail to load, as a missing library does.
    (tmp_path / "libwebpdemux.so.2").write_bytes(b"")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), LD_LIBRARY_PATH=str(tmp_path))
    out = subprocess.run([sys.executable, "-c", SCRIPT, fixture("rgba.png")], env=env,
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["missing True", "missing True"]
