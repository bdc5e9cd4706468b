"""Our stand-in for the connectors SDK: a client of the connectors service
(sign-in, integration query, connector actions) over the library's HTTP
client. `ZUConnectors` is in `zu_connectors_sdk.connector`, `ConnectorFile`
in `zu_connectors_sdk.models.file`."""
