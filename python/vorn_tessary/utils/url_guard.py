"""The URL guard: URLs that come from fetched or loaded content (a link a
crawler follows, an image source inside a document, a redirect to another
host) may not reach loopback, private, link-local, unspecified or multicast
addresses, unless the host allows it here. The address a connection actually
goes to is checked, after resolution. URLs the host passes in are fetched as
given."""
from vorn_tessary import _native

_n = _native.utils_url_guard

allow_private_targets = _n.allow_private_targets
private_targets_allowed = _n.private_targets_allowed
set_allowed_hosts = _n.set_allowed_hosts
allowed_hosts = _n.allowed_hosts
is_private_address = _n.is_private_address

__all__ = ["allow_private_targets", "private_targets_allowed", "set_allowed_hosts",
           "allowed_hosts", "is_private_address"]
