"""Indonesian regulation pipeline: error catalogue, vocabulary and helpers.

Importing this package loads none of its modules; import
``error_codes``, ``errors``, ``error_types``, ``constants``, ``utils`` and
``legacy_metadata`` directly.
"""
