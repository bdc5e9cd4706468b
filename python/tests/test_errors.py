"""Coded errors, normalize_errors and log records at the Python boundary."""
import logging
import subprocess
import sys

import pytest

from vorn_core.exceptions import BaseError
from vorn_tessary import exceptions as ex
from vorn_tessary._native import _testing
from vorn_tessary.utils.exception_utils import normalize_errors

CODED = [ex.MissingDependencyError, ex.SourceNotFoundError, ex.RequestFailedError,
         ex.UnexpectedError, ex.InvalidConfigError, ex.OperationNotImplementedError,
         ex.InvalidFileError, ex.UnsupportedFileExtensionError, ex.UnsafePathError,
         ex.VirusScanFailedError]


@pytest.mark.parametrize("cls", CODED)
def test_builtin_bases_catch_only_their_error(cls):
    assert issubclass(cls, ex.BaseTessaryError) and issubclass(cls, BaseError)
    assert issubclass(cls, ImportError) == (cls is ex.MissingDependencyError)
    assert issubclass(cls, FileNotFoundError) == (cls is ex.SourceNotFoundError)
    err = cls()
    assert err.message == cls.default_message and str(err) == cls.default_message
    assert err.debug_info == {"class_name": cls.__name__}


@pytest.mark.parametrize("cls", CODED)
def test_native_error_arrives_as_its_class(cls):
    with pytest.raises(cls) as info:
        _testing.throw_coded(cls.code, "boom")
    assert type(info.value) is cls
    assert info.value.code == cls.code and str(info.value) == "boom"
    assert info.value.debug_info == {"class_name": cls.__name__, "component": "TestComponent"}


def test_native_error_keeps_default_message_and_cause():
    with pytest.raises(ex.InvalidFileError) as info:
        _testing.throw_wrapped("KeyError", "text")
    err = info.value
    assert err.message == ex.InvalidFileError.default_message
    assert isinstance(err.__cause__, KeyError) and err.__cause__.args == ("text",)
    assert err.debug_info["error_type"] == "KeyError"
    assert err.debug_info["traceback"] == "KeyError: 'text'\n"


@pytest.mark.parametrize("name, builtin", [("KeyError", KeyError), ("TypeError", TypeError),
                                           ("ValidationError", ValueError),
                                           ("FileNotFoundError", FileNotFoundError),
                                           ("RecursionError", RecursionError)])
def test_native_builtin_stand_ins_become_builtins(name, builtin):
    with pytest.raises(builtin):
        _testing.throw_builtin(name, "x")


def test_debug_info_of_a_python_raised_chain():
    try:
        try:
            raise KeyError("inner")
        except KeyError as inner:
            raise ValueError("outer") from inner
    except ValueError as caught:
        err = ex.UnexpectedError(component="", error=caught)
    info = err.debug_info
    assert list(info) == ["class_name", "component", "error_type", "original_message", "traceback"]
    assert info["component"] == "" and info["error_type"] == "ValueError"
    assert "direct cause" in info["traceback"] and "KeyError: 'inner'" in info["traceback"]
    never_raised = ex.InvalidFileError(error=ValueError(""))
    assert never_raised.debug_info["traceback"] == "ValueError\n"
    assert never_raised.debug_info["original_message"] == ""


def test_root_is_abstract():
    with pytest.raises(TypeError):
        ex.BaseTessaryError()


class Component:
    @normalize_errors
    def run(self, error=None):
        if error is not None:
            raise error
        return None


class SubComponent(Component):
    pass


def test_normalize_errors_logs_once_and_replaces(caplog):
    caplog.set_level(logging.WARNING, logger="vorn_tessary.utils.exception_utils")
    cause = ValueError("bad value")
    with pytest.raises(ex.UnexpectedError) as info:
        SubComponent().run(cause)
    assert info.value.__cause__ is cause
    assert info.value.debug_info["component"] == "SubComponent"
    [record] = caplog.records
    assert record.msg == "An unexpected error occurred in %s: %s"
    assert record.args == ("SubComponent", cause)
    assert record.getMessage() == "An unexpected error occurred in SubComponent: bad value"
    assert record.exc_info[1] is cause


def test_normalize_errors_passes_convention_errors_and_interrupts(caplog):
    caplog.set_level(logging.DEBUG)
    assert Component().run() is None
    coded = ex.InvalidFileError()
    with pytest.raises(ex.InvalidFileError) as info:
        Component().run(coded)
    assert info.value is coded
    with pytest.raises(ex.MissingDependencyError):
        Component().run(ex.MissingDependencyError())
    with pytest.raises(KeyboardInterrupt):
        Component().run(KeyboardInterrupt())
    assert caplog.records == []
    assert Component.run.__wrapped__.__name__ == "run"


@pytest.mark.parametrize("exc, interrupts", [
    (KeyboardInterrupt(), True), (SystemExit(1), True), (GeneratorExit(), True),
    (ValueError("x"), False), (ex.InvalidFileError(), False)])
def test_one_classifier_tells_interrupts_from_failures(exc, interrupts):
    from vorn_tessary import _native
    assert _native.is_interrupt(exc) is interrupts


def test_native_normaliser_treats_python_errors_alike(caplog):
    caplog.set_level(logging.WARNING, logger="vorn_tessary.utils.exception_utils")

    def fail():
        raise ValueError("from python")

    with pytest.raises(ex.UnexpectedError) as info:
        _testing.normalized_call("HostComponent", fail)
    assert isinstance(info.value.__cause__, ValueError)
    assert info.value.debug_info["error_type"] == "ValueError"
    [record] = caplog.records
    assert record.args == ("HostComponent", "from python")
    assert record.exc_info is not None

    def interrupt():
        raise KeyboardInterrupt()

    with pytest.raises(KeyboardInterrupt):
        _testing.normalized_call("HostComponent", interrupt)

    def coded():
        raise ex.InvalidConfigError("mine")

    with pytest.raises(ex.InvalidConfigError, match="mine"):
        _testing.normalized_call("HostComponent", coded)
    assert len(caplog.records) == 1


def test_native_log_record_reaches_python_logging(caplog):
    caplog.set_level(logging.DEBUG, logger="vorn_tessary.native_test")
    _testing.log("vorn_tessary.native_test", logging.WARNING, "read %s pages of %r", [3, "a.pdf"],
                 {"file_id": "f1"}, True)
    [record] = caplog.records
    assert record.levelno == logging.WARNING and record.name == "vorn_tessary.native_test"
    assert record.getMessage() == "read 3 pages of 'a.pdf'"
    assert record.file_id == "f1"
    assert isinstance(record.exc_info[1], ex.InvalidFileError)
    caplog.clear()
    logging.getLogger("vorn_tessary.native_test").setLevel(logging.ERROR)
    _testing.log("vorn_tessary.native_test", logging.WARNING, "dropped")
    assert caplog.records == []


def test_importing_the_package_loads_no_component():
    code = ("import sys, vorn_tessary; "
            "assert not [m for m in sys.modules if m.startswith('vorn_tessary.')], sys.modules")
    subprocess.run([sys.executable, "-c", code], check=True)
