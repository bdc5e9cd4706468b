"""The image caption generators at the Python boundary: a caller's async
converter and format function, new dicts in input order, the given list
back when there is no image, and the converters' package."""
import asyncio
import copy

import pytest

from offline import isolation
from vorn_multimodal.constants import CaptionConstants, ImageToTextConstants
from vorn_multimodal.modality_converter.image_to_text.image_to_caption import BaseImageToCaption, LMBasedImageToCaption
from vorn_multimodal.modality_converter.schema import TextResult


def element(text, structure, **metadata):
    return {"text": text, "structure": structure,
            "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
                         **metadata}}


def image(media_id, page, **metadata):
    return element("", "image", page_number=page, media=[{"media_id": media_id, "media_content": "aW1n"}],
                   **metadata)


class Captioner(BaseImageToCaption):
    def __init__(self):
        self.calls = []

    async def convert(self, source, **options):
        self.calls.append((source, options))
        await asyncio.sleep(0.01 if options["media_id"] == "a" else 0)
        if options["media_id"] == "bad":
            raise RuntimeError("model down")
        return TextResult(result=f"{options['media_id']} one\ntwo", metadata={"captioned_by": "test"})


@pytest.fixture
def classes():
    from vorn_tessary.data_generator import ImageCaptionDataGenerator, MultiModelImageCaptionDataGenerator
    return ImageCaptionDataGenerator, MultiModelImageCaptionDataGenerator


def test_a_callers_async_converter_captions_images_in_order(classes):
    converter = Captioner()
    g = classes[0](converter)
    assert g.image_to_caption is converter
    given = [element("[p]\n\nPage text", "page", page_number=1, media=[{"media_content": "cGFnZQ=="}]),
             image("a", 1), element("para", "paragraph"), image("b", 2, image_one_liner="a cat")]
    before = copy.deepcopy(given)
    out = g.generate(given, element_processing_limit=2, use_image_text_as_context=True,
                     image_format_func=lambda caption, source: caption.upper() + source.metadata.source)
    assert given == before
    assert [e["text"] for e in out] == ["[p]\n\nPage text", "A ONE\nTWOa.pdf", "para", "B ONE\nTWOa.pdf"]
    assert out[1]["metadata"]["media"][0]["captions"] == ["a one", "two"]
    assert out[1]["metadata"]["captioned_by"] == "test"
    options = {call[1]["media_id"]: call[1] for call in converter.calls}
    assert options["a"][CaptionConstants.IMAGE_DESCRIPTION] == "Page text"
    assert options["a"][CaptionConstants.ATTACHMENTS_CONTEXT] == ["cGFnZQ=="]
    assert options["b"][CaptionConstants.IMAGE_ONE_LINER] == "a cat"
    assert options["b"][CaptionConstants.IMAGE_DESCRIPTION] == ImageToTextConstants.NOT_GIVEN
    assert options["b"][CaptionConstants.ATTACHMENTS_CONTEXT] == []
    with pytest.raises(RuntimeError, match="model down"):
        g.generate([image("a", 1), image("bad", 1)])
    with pytest.raises(TypeError):
        g.generate([image("a", 1)], element_processing_limit="2")


def test_multi_model_hands_back_a_list_without_images(classes):
    g = classes[1]({"openai/gpt-test": "sk-x"})
    given = [element("para", "paragraph")]
    assert g.generate(given, model_id="openai/gpt-test") is given
    assert g.generate([]) == [] and g.default_model_api_keys == {"openai/gpt-test": "sk-x"}
    with pytest.raises(KeyError):
        g.generate([{"text": "no structure", "metadata": {}}])


def test_the_language_model_captioner_is_a_converter():
    from vorn_inference.lm_invoker import build_lm_invoker
    from vorn_inference.prompt_builder import PromptBuilder
    converter = LMBasedImageToCaption.from_lm_components(
        prompt_builder=PromptBuilder(system_template="s", user_template="{number_of_captions}"),
        lm_invoker=build_lm_invoker(model_id="openai/gpt-test", credentials="sk-x"))
    assert isinstance(converter, BaseImageToCaption)


def test_multi_model_captions_an_image_without_crashing_the_process():
    # The generator reads its caller's logger; a read outside the interpreter
    # lock ended the process. In a child, so a crash fails this test alone.
    import subprocess
    import sys
    import textwrap
    code = textwrap.dedent("""
        from vorn_tessary.data_generator import MultiModelImageCaptionDataGenerator
        image = {"text": "", "structure": "image",
                 "metadata": {"source": "a.pdf", "source_type": "pdf",
                              "loaded_datetime": "2026-01-01 00:00:00", "page_number": 1,
                              "media": [{"media_id": "a", "media_content": "aW1n"}]}}
        class Mine(MultiModelImageCaptionDataGenerator):
            pass
        for generator in (MultiModelImageCaptionDataGenerator(), Mine()):
            try:
                generator.generate([image], model_id="openai/gpt-test")
            except Exception as error:
                print(type(error).__name__)
    """)
    # Without a key the model is asked at its public address: the child gets
    # no network of its own, so nothing leaves this machine.
    isolated = isolation()
    if isolated is None:
        pytest.skip("unshare -n is not permitted here; the child would reach the network")
    done = subprocess.run(isolated + [sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    assert len(done.stdout.split()) == 2, done.stdout
