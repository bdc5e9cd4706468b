"""ZUConnectors: the client of the connectors service.

    client = ZUConnectors(api_key=key, api_base_url=url)
    user = client.authenticate(identifier, secret)
    if client.user_has_integration("google_drive", user.token):
        drive = client.connect("google_drive")
        items = drive.action("download_file").params({"id": file_id}).token(user.token).run().get_all_items()

Each item is {"data": value}: a ConnectorFile for a file, otherwise the JSON
value the service answered (an error arrives as {"error": {"type", "message"}}
and raises nothing). Transport failures rise under python-requests' names
(vorn_tessary.utils.http_errors); a refused sign-in raises ZUConnectorsError.
"""
from typing import Any, Dict, List, Optional

from vorn_tessary._native import downloader as _native
from zu_connectors_sdk.models.file import ConnectorFile
from zu_connectors_sdk.models.user import User


# The longest file an action answers unless the caller sets another limit.
DEFAULT_MAX_FILE_BYTES = 4 << 30


class ActionResponse:
    """The answer of one action."""

    def __init__(self, items: List[Dict[str, Any]]):
        self._items = items

    def get_all_items(self) -> List[Dict[str, Any]]:
        """The answer's items, in order."""
        return list(self._items)


class ActionRequest:
    """One action of a connector, built by chaining params() and token(), sent by run()."""

    def __init__(self, client: _native.ConnectorClient, connector: str, action: str):
        self._client = client
        self._connector = connector
        self._action = action
        self._params: Dict[str, Any] = {}
        self._token = ""

    def params(self, params: Dict[str, Any]) -> "ActionRequest":
        self._params = dict(params)
        return self

    def token(self, token: str) -> "ActionRequest":
        self._token = token
        return self

    def run(self, download_to: Optional[str] = None, max_bytes: int = DEFAULT_MAX_FILE_BYTES) -> ActionResponse:
        """Sends the action. A file answer is held in memory, or with `download_to` streamed into a
        temporary file in that folder (its ConnectorFile's `path`); one longer than `max_bytes` raises
        FileTooLargeError and leaves nothing behind."""
        items = []
        for kind, *value in self._client.run_action(self._connector, self._action, self._params, self._token,
                                                    download_to or "", max_bytes):
            items.append({"data": ConnectorFile(*value) if kind == "file" else value[0]})
        return ActionResponse(items)


class Connector:
    """A connector of the service (such as "google_drive")."""

    def __init__(self, client: _native.ConnectorClient, name: str):
        self._client = client
        self.name = name

    def action(self, name: str) -> ActionRequest:
        return ActionRequest(self._client, self.name, name)


class ZUConnectors:
    """The service's client for one API key."""

    def __init__(self, api_key: Optional[str] = None, api_base_url: Optional[str] = None):
        if not api_base_url:
            raise ValueError("ZUConnectors needs api_base_url")
        self._client = _native.ConnectorClient(api_base_url, api_key or "")

    def authenticate(self, identifier: str, secret: str) -> User:
        return User(identifier=identifier, token=self._client.authenticate(identifier, secret))

    def user_has_integration(self, name: str, token: str) -> bool:
        return self._client.user_has_integration(name, token)

    def connect(self, name: str) -> Connector:
        return Connector(self._client, name)


__all__ = ["DEFAULT_MAX_FILE_BYTES", "ActionRequest", "ActionResponse", "Connector", "ZUConnectors"]
