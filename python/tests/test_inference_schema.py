"""The language-model SDK's request records at the Python boundary."""
import base64

import pytest

from vorn_inference.schema import Attachment, LMOutput
from vorn_inference.schema.attachment import Attachment as AttachmentByModule

PNG = b"\x89PNG\r\n\x1a\n" + b"\0" * 16


@pytest.mark.parametrize("content, mime_type", [
    (base64.b64encode(PNG).decode(), "image/png"),
    ("data:image/webp;base64," + base64.b64encode(b"anything").decode(), "image/webp"),
    (base64.b64encode(b"\xff\xd8\xff\xe0rest").decode(), "image/jpeg"),
])
def test_attachments_from_base64_sniff_or_keep_the_type(content, mime_type):
    a = Attachment.from_base64(content)
    assert (a.mime_type, a.url) == (mime_type, None)
    assert str(len(a.data)) + " bytes" in repr(a)


def test_attachment_edges():
    with pytest.raises(ValueError):
        Attachment.from_base64("not base64!")
    url = "https://img.test/a.png?sig=secret"
    a = AttachmentByModule.from_url(url)
    assert a.url == url and a.data == b"" and "secret" not in repr(a)
    assert LMOutput(response="caption").text == "caption" and LMOutput(response=None).text is None
