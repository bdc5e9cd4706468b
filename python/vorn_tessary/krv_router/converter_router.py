"""ConverterRouter: a local file's converter type by its extension alone (legacy Word and Excel files need one)."""
from vorn_tessary._native import krv_router as _native
from vorn_tessary.model.converter_type import ConverterType

ConverterRouter = _native.ConverterRouter
# The extensions (lower case, with the dot) that go through a converter.
_EXTENSION_TO_CONVERTER_TYPE = {
    extension: ConverterType(value) for extension, value in _native.EXTENSION_TO_CONVERTER_TYPE.items()}

__all__ = ["ConverterRouter"]
