"""GoogleDriveDownloader over the connectors SDK stand-in: a loopback
connectors service for the wire, a fake client for what no single answer
can show (several items, failing writes)."""
import json
import logging
import os
import socket
import uuid
from unittest import mock

import pytest

from test_downloader_kelvo import Service
from vorn_tessary.downloader import GoogleDriveDownloader
from vorn_tessary.downloader.exceptions import IntegrationNotFoundError, InvalidInputError
from vorn_tessary.exceptions import RequestFailedError, UnexpectedError, UnsafePathError
from vorn_tessary.utils import http_errors
from zu_connectors_sdk.exceptions import ZUConnectorsError
from zu_connectors_sdk.models.file import ConnectorFile
from zu_connectors_sdk.models.user import User

FILE_ID = "1AbC_dEf-GhIjKlMnOpQrS"
CREDENTIALS = {"api_base_url": "", "api_key": "k-secret", "identifier": "ana", "secret": "s-secret"}


class ConnectorService(Service):
    """The connectors service's routes for one user ("ana" with "s-secret")
    who has connected Google Drive unless `connected` is false; the download
    action answers `action` (status, body, headers)."""

    def __init__(self, action=(200, b"", []), connected=True):
        self.action, self.connected = action, connected
        super().__init__()

    def choose(self, method, path, headers, body):
        if headers.get("x-api-key") != "k-secret":
            return 401, b'{"error": {"type": "auth", "message": "bad key"}}', []
        if path == "/v1/auth/token":
            if json.loads(body) == {"identifier": "ana", "secret": "s-secret"}:
                return 200, b'{"token": "t-123"}', []
            return 401, b'{"error": {"type": "auth", "message": "wrong secret"}}', []
        if headers.get("Authorization") != "Bearer t-123":
            return 401, b"{}", []
        if path == "/v1/integrations/google_drive":
            return 200, json.dumps({"connected": self.connected}).encode(), []
        if path == "/v1/connectors/google_drive/actions/download_file":
            return self.action
        return 404, b"{}", []


def credentials(url):
    return dict(CREDENTIALS, api_base_url=url)


def test_a_file_is_downloaded_with_its_export_format_and_logged_in_order(tmp_path, caplog):
    content = bytes(range(256)) * 10
    disposition = "attachment; filename=\"x.docx\"; filename*=UTF-8''dir%2F..%2Fr%C3%A9sum%C3%A9.docx"
    with ConnectorService((200, content, [("Content-Disposition", disposition)])) as service, \
            caplog.at_level(logging.DEBUG, logger="vorn_tessary.downloader.google_drive_downloader"):
        d = GoogleDriveDownloader(**credentials(service.url))
        (path,) = d.download(f"https://docs.google.com/document/d/{FILE_ID}/edit", str(tmp_path / "a" / "b"),
                             export_format="docx")
    name = os.path.basename(path)
    assert os.path.dirname(path) == str(tmp_path / "a" / "b")
    assert len(name) == 9 + len("résumé.docx") and name[8:] == "_résumé.docx"
    assert open(path, "rb").read() == content
    method, target, headers, body = service.requests[-1]
    assert (method, target, headers["x-api-key"], headers["Authorization"]) == (
        "POST", "/v1/connectors/google_drive/actions/download_file", "k-secret", "Bearer t-123")
    assert json.loads(body) == {"id": FILE_ID, "export_format": "docx"}
    messages = [r.getMessage() for r in caplog.records]
    assert messages[-4:] == [
        f"Downloading file from Google Drive with ID: {FILE_ID} with export format: docx",
        f"Calling ZU Connectors to download file from Google Drive with ID: {FILE_ID}",
        "Received 1 item(s) from Google Drive",
        f"Successfully downloaded file: {path}"]
    assert not any(secret in m for m in messages for secret in ("k-secret", "s-secret", "t-123"))


@pytest.mark.parametrize("action, error, message", [
    ((404, b'{"error": {"type": "not_found", "message": "File not found"}}', []), RequestFailedError,
     f"Google Drive download failed for file ID '{FILE_ID}' (not_found: File not found). Please check"),
    ((200, b"", []), RequestFailedError,
     f"Google Drive download failed for file ID '{FILE_ID}' (no file was returned). Please check"),
    ((200, b"<html>", []), UnexpectedError, None),  # neither a file nor JSON
    ((200, b"x", [("Content-Disposition", "attachment; filename*=UTF-8''a%00b.txt")]), UnsafePathError,
     "The file name"),
])
def test_service_failures_leave_only_the_output_folder(tmp_path, action, error, message):
    with ConnectorService(action) as service:
        d = GoogleDriveDownloader()
        with pytest.raises(error) as info:
            d.download(FILE_ID, str(tmp_path / "out"), **credentials(service.url))
    if message:
        assert str(info.value).startswith(message)
    if error is UnexpectedError:
        assert isinstance(info.value.__cause__, http_errors.JSONDecodeError)
    assert info.value.debug_info["component"] == "GoogleDriveDownloader"
    assert os.listdir(tmp_path / "out") == []


def test_sign_in_failures_write_nothing(tmp_path):
    with ConnectorService(connected=False) as service:
        d = GoogleDriveDownloader(**credentials(service.url))
        with pytest.raises(IntegrationNotFoundError, match="^ZU Connectors user ana does not have Google Drive "):
            d.download(FILE_ID, str(tmp_path / "out"))
        assert [r[1] for r in service.requests] == ["/v1/auth/token", "/v1/integrations/google_drive"]
        with pytest.raises(UnexpectedError) as info:
            d.download(FILE_ID, str(tmp_path / "out"), **dict(credentials(service.url), secret="not-her-secret"))
        assert isinstance(info.value.__cause__, ZUConnectorsError) and info.value.__cause__.status_code == 401
        assert "wrong secret" in str(info.value.__cause__)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(UnexpectedError) as info:
        d.download(FILE_ID, str(tmp_path / "out"), **credentials(f"http://127.0.0.1:{port}"))
    assert isinstance(info.value.__cause__, http_errors.ConnectionError)
    assert not (tmp_path / "out").exists()


class FakeClient:
    """A connectors client answering the given items."""

    def __init__(self, items, calls):
        self.items, self.calls = items, calls

    def authenticate(self, identifier, secret):
        return type("User", (), {"token": "t"})()

    def user_has_integration(self, name, token):
        return True

    def connect(self, name):
        return self

    def action(self, name):
        return self

    def params(self, params):
        self.calls.append(params)
        return self

    def token(self, token):
        return self

    def run(self):
        return self

    def get_all_items(self):
        return self.items


def fake(items, calls=None):
    calls = [] if calls is None else calls
    return GoogleDriveDownloader(**CREDENTIALS, client_factory=lambda **kw: FakeClient(items, calls))


def test_several_items_each_get_their_own_name_and_a_failure_removes_what_was_written(tmp_path, caplog):
    same = ConnectorFile("same.txt", b"1")
    paths = fake([{"data": same}, {"data": ConnectorFile("/", b"2")}, {"data": ConnectorFile(None, b"3")},
                  {"data": same}]).download(FILE_ID, str(tmp_path))
    assert [os.path.basename(p)[8:] for p in paths] == ["_same.txt", "_", f"_{FILE_ID}", "_same.txt"]
    assert [open(p, "rb").read() for p in paths] == [b"1", b"2", b"3", b"1"]
    with caplog.at_level(logging.DEBUG, logger="vorn_tessary.downloader.google_drive_downloader"):
        with pytest.raises(RequestFailedError, match=r"\(denied: no access\)"):
            fake([{"data": ConnectorFile("a", b"1")}, {"data": {"error": {"type": "denied", "message": "no access"}}},
                  {"data": ConnectorFile("c", b"3")}]).download(FILE_ID, str(tmp_path / "out"))
    assert os.listdir(tmp_path / "out") == []
    messages = [r.getMessage() for r in caplog.records]
    written = next(m for m in messages if m.startswith("Successfully downloaded file: "))
    assert f"Cleaned up file: {written[len('Successfully downloaded file: '):]}" in messages
    assert sum(m.startswith("Failed to extract connector file from item: {'data': {'error'") for m in messages) == 1


@pytest.mark.parametrize("item, cause", [
    ({"data": {"error": {"message": "gone"}}}, "gone"),
    ({"data": {"error": {"type": "", "message": 0}}}, "the connector returned {'error': {'type': '', 'message': 0}}"),
    ({"data": "text"}, "the connector returned 'text'"),
    ({}, "the connector returned None"),
])
def test_an_item_without_a_file_names_its_cause(tmp_path, item, cause):
    with pytest.raises(RequestFailedError) as info:
        fake([item]).download(FILE_ID, str(tmp_path))
    assert f"'{FILE_ID}' ({cause}). Please" in str(info.value)


def test_an_existing_file_is_never_written_over_and_a_failed_write_leaves_nothing(tmp_path, monkeypatch):
    draws = iter([uuid.UUID(int=1 << 124), uuid.UUID(int=2 << 124)])
    monkeypatch.setattr(uuid, "uuid4", lambda: next(draws))
    taken = tmp_path / "10000000_a.txt"
    taken.write_bytes(b"keep")
    (path,) = fake([{"data": ConnectorFile("a.txt", b"new")}]).download(FILE_ID, str(tmp_path))
    assert os.path.basename(path) == "1" + "0" * 31 + "_a.txt" and taken.read_bytes() == b"keep"
    monkeypatch.undo()
    with pytest.raises(UnexpectedError):
        fake([{"data": ConnectorFile("b.txt", "not bytes")}]).download(FILE_ID, str(tmp_path / "out"))
    assert os.listdir(tmp_path / "out") == []


def platform_file(filename, content):
    """A file record as the platform's connectors SDK makes it: `filename` and `file`, nothing else."""
    return mock.NonCallableMock(spec=ConnectorFile, filename=filename, file=content)


@pytest.mark.parametrize("items, names, contents", [
    ([platform_file("a.pdf", b"%PDF")], ["a.pdf"], [b"%PDF"]),
    # Two items of one name whose random ids share their first 8 digits: one file each, in item order.
    ([platform_file("same.txt", b"1"), platform_file("same.txt", b"2"), platform_file(None, b"3")],
     ["same.txt", "same.txt", FILE_ID], [b"1", b"2", b"3"]),
])
def test_a_callers_client_answering_bytes_gets_one_file_per_item(tmp_path, monkeypatch, items, names, contents):
    draws = tuple(uuid.UUID(int=n) for n in range(1, len(items) + 1))  # one id per file, no more
    drawn = []

    def uuid4():
        drawn.append(draws[len(drawn)])
        return drawn[-1]

    monkeypatch.setattr(uuid, "uuid4", uuid4)
    paths = fake([{"data": f} for f in items]).download(FILE_ID, str(tmp_path))
    assert len(set(paths)) == len(items)
    assert [os.path.basename(p).split("_", 1)[1] for p in paths] == names
    assert [open(p, "rb").read() for p in paths] == contents
    assert sorted(os.listdir(tmp_path)) == sorted(os.path.basename(p) for p in paths)


def test_a_callers_client_error_item_is_reported_and_earlier_files_removed(tmp_path):
    with pytest.raises(RequestFailedError, match=rf"^Google Drive download failed for file ID '{FILE_ID}' "
                                                 r"\(denied: no access\)\. Please check"):
        fake([{"data": platform_file("a", b"1")}, {"data": {"error": {"type": "denied", "message": "no access"}}},
              {"data": platform_file("c", b"3")}]).download(FILE_ID, str(tmp_path))
    assert os.listdir(tmp_path) == []


def test_export_format_is_sent_only_when_given(tmp_path, caplog):
    calls = []
    with caplog.at_level(logging.INFO, logger="vorn_tessary.downloader.google_drive_downloader"):
        for options in ({}, {"export_format": ""}, {"export_format": None, "other": 1}):
            fake([{"data": ConnectorFile("a", b"")}], calls).download(FILE_ID, str(tmp_path), **options)
    assert calls == [{"id": FILE_ID}] * 3
    messages = [r.getMessage() for r in caplog.records]
    endings = [m.split("export format: ")[1] for m in messages if "export format: " in m]
    assert endings == ["None", "", "None"]


ALL = ("api_base_url", "api_key", "identifier", "secret")


@pytest.mark.parametrize("init, call, outcome", [
    ({}, CREDENTIALS, ("", "k-secret", "ana", "s-secret")),
    (dict.fromkeys(ALL, "init"), CREDENTIALS, ("", "k-secret", "ana", "s-secret")),
    (dict.fromkeys(ALL, ""), {}, ("", "", "", "")),
    ({}, {}, "is missing api_base_url, api_key, identifier, secret. Please pass"),
    ({}, {"identifier": "x"}, "is missing api_base_url, api_key, secret. Please pass"),
    (dict.fromkeys(ALL, "init"), {"identifier": "x"},
     "got only some ZU Connectors credentials (missing api_base_url, api_key, secret). Please pass all four"),
])
def test_credentials_come_whole_from_the_call_or_from_construction(init, call, outcome):
    d = GoogleDriveDownloader(**init)
    args = [call.get(name) for name in ALL]
    if isinstance(outcome, tuple):
        assert d._resolve_credentials(*args) == outcome
    else:
        with pytest.raises(InvalidInputError) as info:
            d._resolve_credentials(*args)
        assert str(info.value).startswith("Google Drive download " + outcome)
        with pytest.raises(InvalidInputError, match="^Google Drive download "):
            d.download(FILE_ID, "unused", **call)


@pytest.mark.parametrize("given, missing", [
    ({"api_key": "k", "secret": "s"}, "api_base_url, identifier"),
    ({"api_base_url": "u", "api_key": "k", "identifier": "i"}, "secret"),
])
def test_construction_refuses_some_credentials(given, missing):
    class Sub(GoogleDriveDownloader):
        pass

    with pytest.raises(InvalidInputError) as info:
        Sub(**given)
    assert str(info.value) == (f"Google Drive downloader got only some ZU Connectors credentials (missing {missing}). "
                               "Please set all four, or none and pass them when calling download.")
    assert info.value.debug_info["component"] == "Sub"


@pytest.mark.parametrize("source, file_id", [
    (f"https://drive.google.com/file/d/{FILE_ID}/view?usp=sharing", FILE_ID),
    (f"http://drive.google.com/open?id={FILE_ID}&x=1", FILE_ID),
    (f"see https://drive.google.com/uc?id=abc-_1 now", "abc-_1"),
    ("https://drive.google.com/uc?export=download&id=abc", None),
    *[(f"https://docs.google.com/{kind}/d/id_{kind}/edit", f"id_{kind}")
      for kind in ("document", "spreadsheets", "presentation", "drawings")],
    ("https://docs.google.com/forms/d/abc/edit", None),
    ("https://DRIVE.google.com/file/d/abc", None),
    ("ftp://drive.google.com/file/d/abc", None),
    ("https://drivexgoogle.com/file/d/abc", None),
    ("https://drive.google.com/open?id=first https://drive.google.com/file/d/second", "second"),
    ("a" * 20, "a" * 20),
    ("a" * 19, None),
    (" " + "a" * 20, None),
    ("a" * 20 + "\n", "a" * 20),
    ("a" * 20 + "\n\n", None),
])
def test_file_ids_are_found_in_links_and_bare_ids(source, file_id):
    assert GoogleDriveDownloader()._extract_file_id_from_source(source) == file_id


def test_an_invalid_source_is_refused_before_anything_is_made(tmp_path):
    with pytest.raises(InvalidInputError) as info:
        fake([]).download("abc", str(tmp_path / "out"))
    assert str(info.value).startswith("'abc' is not a valid Google Drive file link or file ID. Please use")
    assert not (tmp_path / "out").exists()
    with pytest.raises(RequestFailedError, match=r"\(no file was returned\)"):
        fake([]).download(FILE_ID, str(tmp_path / "out"))
    assert os.listdir(tmp_path / "out") == []


class EchoingService(ConnectorService):
    """Echoes the credentials it was sent in its error messages, as careless services do."""

    def choose(self, method, path, headers, body):
        echoed = f"bad request: x-api-key: {headers.get('x-api-key')}, Authorization: {headers.get('Authorization')}"
        if path == "/v1/auth/token" and json.loads(body)["secret"] != "s-secret":
            return 401, json.dumps({"error": {"message": f"{echoed}, secret {json.loads(body)['secret']}"}}).encode(), []
        if path.endswith("/download_file"):
            return 403, json.dumps({"error": {"type": "denied", "message": echoed}}).encode(), []
        return super().choose(method, path, headers, body)


def test_credentials_a_service_echoes_reach_no_message_cause_or_log_line(tmp_path, caplog):
    leaked = ("k-secret", "s-secret", "t-123", "wrong-secret-1")
    with EchoingService() as service, caplog.at_level(logging.DEBUG):
        d = GoogleDriveDownloader(**credentials(service.url))
        with pytest.raises(RequestFailedError) as denied:
            d.download(FILE_ID, str(tmp_path))
        with pytest.raises(UnexpectedError) as refused:
            d.download(FILE_ID, str(tmp_path), **dict(credentials(service.url), secret="wrong-secret-1"))
    assert "denied: bad request: x-api-key: REDACTED" in str(denied.value)
    assert isinstance(refused.value.__cause__, ZUConnectorsError)
    texts = [str(denied.value), repr(denied.value), str(denied.value.debug_info), str(refused.value),
             repr(refused.value.__cause__), str(refused.value.debug_info), caplog.text]
    assert not [t for t in texts if any(secret in t for secret in leaked)]
    assert "t-123" not in repr(User(identifier="ana", token="t-123"))


def test_a_file_is_streamed_to_disk_under_the_calls_byte_limit(tmp_path):
    content = b"x" * 100_000
    answer = (200, content, [("Content-Disposition", 'attachment; filename="big.bin"')])
    with ConnectorService(answer) as service:
        d = GoogleDriveDownloader(**credentials(service.url))
        (path,) = d.download(FILE_ID, str(tmp_path / "ok"), max_bytes=len(content))
        assert open(path, "rb").read() == content and os.listdir(tmp_path / "ok") == [os.path.basename(path)]
        with pytest.raises(RequestFailedError) as info:
            d.download(FILE_ID, str(tmp_path / "over"), max_bytes=len(content) - 1)
        with pytest.raises(InvalidInputError):
            d.download(FILE_ID, str(tmp_path), max_bytes=-1)
    assert info.value.code == "VORN-KRV-REQUEST-FAILED"
    assert f"larger than the limit of {len(content) - 1} bytes" in str(info.value)
    assert os.listdir(tmp_path / "over") == []  # no part of it is left
