import re

import pytest

import vorn_tessary.downloader.html as html
from vorn_tessary.downloader.html import exception
from vorn_tessary.downloader.html.exception import ItemScrapeFailedException, ZyteApiKeyNotProvidedException
from vorn_tessary.downloader.html.utils import clean_url, generate_filename_from_url, is_valid_url
from vorn_tessary.exceptions import BaseTessaryError


@pytest.mark.parametrize("cls, default", [
    (ItemScrapeFailedException, "Item failed to be scraped."),
    (ZyteApiKeyNotProvidedException, "Zyte API Key not provided.")])
def test_scrape_exceptions_carry_only_their_message(cls, default):
    assert cls.__bases__ == (Exception,) and not issubclass(cls, BaseTessaryError)
    for given, want in [((), default), (("boom",), "boom"), (("",), "")]:
        error = cls(*given)
        assert error.message == want and str(error) == want and error.args == (want,)
    with pytest.raises(Exception):
        raise cls()


def test_packages_export_their_names():
    assert exception.__all__ == ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"]
    assert "utils" in html.__all__ and html.utils.is_valid_url is is_valid_url


def test_url_helpers_take_python_text():
    assert is_valid_url("https://example.com/a") and not is_valid_url("http://[::1")
    assert clean_url("https://h/é?q") == "https_h_é_q"
    stem = generate_filename_from_url("https://h/" + "é" * 200, max_filename_len=20)
    assert re.fullmatch("https_h_é{3}_[0-9a-f]{8}", stem)
