"""The downloaders' retrying base, retry settings, errors and package."""
import importlib
import json
import logging
import os
import pathlib

import pytest

import vorn_tessary.downloader as package
from vorn_tessary.downloader import BaseDownloader, RetryableDownloader
from vorn_tessary.downloader.exceptions import IntegrationNotFoundError, InvalidInputError
from vorn_tessary.downloader.retryable_downloader import RetryConfig, Retrying
from vorn_tessary.exceptions import BaseTessaryError
from vorn_tessary.utils.exception_utils import normalize_errors

WAITS = pathlib.Path(__file__).parents[2] / "testdata" / "downloader" / "retry_waits.json"


class Flaky(Exception):
    pass


class FlakyDownloader(RetryableDownloader):
    NETWORK_RETRY_EXCEPTIONS = (Flaky,)

    def download(self, source, output, **kwargs):
        return []


def test_waits_equal_tenacity_for_a_fixed_random_source():
    golden = json.loads(WAITS.read_text())
    for case in golden["cases"]:
        fields = {k: case[k] for k in ("max_retries", "base_delay", "max_delay", "jitter")}
        draws, slept = iter(golden["draws"]), []
        retrying = Retrying(RetryConfig(**fields), retry=lambda e: True, sleep=slept.append,
                            random=lambda: next(draws))

        def always_fails():
            raise OSError("down")

        with pytest.raises(OSError):
            retrying(always_fails)
        assert slept == case["waits"], fields


def test_default_configuration_retries_three_times_and_logs_each_retry(caplog):
    d = FlakyDownloader()
    assert d.retry_config.model_dump() == {
        "max_retries": 3, "base_delay": 1.0, "max_delay": 10.0, "jitter": True, "timeout": None,
        "retry_on_exceptions": (Flaky,)}
    d._retry_executor.sleep = lambda s: None
    d._retry_executor.random = lambda: 0.5
    calls = []

    def attempt(tag):
        calls.append(tag)
        raise Flaky(f"down {len(calls)}")

    with caplog.at_level(logging.WARNING), pytest.raises(Flaky, match="down 4"):
        d._retry_executor(attempt, "x")
    assert calls == ["x"] * 4
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        (__name__, "Request failed on attempt 1/4. Retrying in 1.50s. Error: down 1"),
        (__name__, "Request failed on attempt 2/4. Retrying in 2.50s. Error: down 2"),
        (__name__, "Request failed on attempt 3/4. Retrying in 4.50s. Error: down 3"),
    ]


@pytest.mark.parametrize("error", [ValueError("not transient"), KeyboardInterrupt()])
def test_other_errors_and_interrupts_end_the_run_at_once(caplog, error):
    d = FlakyDownloader({"max_retries": 5, "retry_on_exceptions": (BaseException,)})
    assert d.retry_config.retry_on_exceptions == (Flaky,)  # the caller cannot widen it
    calls = []

    def attempt():
        calls.append(1)
        raise error

    with pytest.raises(type(error)):
        d._retry_executor(attempt)
    assert calls == [1] and not caplog.records


def test_caller_configuration_is_copied_not_changed():
    given = {"max_retries": 5, "retry_on_exceptions": (OSError,)}
    d = FlakyDownloader(given)
    assert given == {"max_retries": 5, "retry_on_exceptions": (OSError,)}
    assert d._retry_executor.attempts == 6
    assert (d.retry_config.base_delay, d.retry_config.jitter, d.retry_config.timeout) == (1.0, True, None)

    mine = RetryConfig(max_retries=1, timeout=5, retry_on_exceptions=(OSError,))
    d = FlakyDownloader(mine)
    assert d.retry_config is not mine and mine.retry_on_exceptions == (OSError,)
    assert (d.retry_config.max_retries, d.retry_config.timeout, d.retry_config.retry_on_exceptions) == (
        1, 5.0, (Flaky,))
    assert RetryConfig.model_validate({"jitter": False}) == RetryConfig(jitter=False) != RetryConfig()


@pytest.mark.parametrize("fields, error", [
    ({"backoff": 2}, ValueError), ({"max_retries": -1}, ValueError), ({"timeout": "soon"}, TypeError),
    ({"retry_on_exceptions": (int,)}, TypeError)])
def test_a_refused_configuration_makes_no_instance(fields, error):
    with pytest.raises(error):
        FlakyDownloader(RetryConfig(**fields) if "retry_on_exceptions" in fields else fields)


def test_base_predicate_and_logger_choice():
    class Quiet(RetryableDownloader):
        logger = logging.getLogger("mine")

        def download(self, source, output, **kwargs):
            return []

    q = Quiet()
    assert q.logger.name == "mine" and not q._should_retry(Flaky())
    with pytest.raises(TypeError):
        RetryableDownloader()  # download stays abstract


def test_cleanup_removes_the_file_and_only_warns_when_it_cannot(tmp_path, caplog):
    d = FlakyDownloader()
    partial = tmp_path / "part.bin"
    partial.write_bytes(b"x")
    d._cleanup_file_on_error(str(partial))
    d._cleanup_file_on_error(str(partial))  # gone: nothing happens
    assert not partial.exists() and not caplog.records
    folder = tmp_path / "a-folder"
    folder.mkdir()
    with caplog.at_level(logging.WARNING):
        d._cleanup_file_on_error(str(folder))
    assert [r.getMessage().startswith(f"Failed to clean up file {folder}: ") for r in caplog.records] == [True]


def test_downloader_errors_carry_their_codes():
    assert (InvalidInputError().code, InvalidInputError().message) == (
        "VORN-KRV-INVALID-INPUT",
        "Some of the given settings are missing or not valid. Please check them and try again.")
    e = IntegrationNotFoundError("connect Drive", component="X")
    assert (e.code, e.message, e.debug_info["component"]) == (
        "VORN-KRV-INTEGRATION-NOT-FOUND", "connect Drive", "X")
    assert isinstance(e, BaseTessaryError)

    class Component:
        @normalize_errors
        def run(self):
            raise e

    with pytest.raises(IntegrationNotFoundError) as info:
        Component().run()
    assert info.value is e


def test_package_exports():
    assert package.__all__ == ["BaseDownloader", "RetryableDownloader", "DirectFileURLDownloader",
                               "GoogleDriveDownloader", "KelvoCrawlDownloader", "KelvoCrawlScrapeDownloader",
                               "KelvoSearchDownloader"]
    for name in package.__all__[2:]:
        module = importlib.import_module(getattr(package, name).__module__)
        assert getattr(module, name) is getattr(package, name)
    assert issubclass(RetryableDownloader, BaseDownloader)
