"""Helpers every loader shares: the source-extension check, the base element
metadata of a load and the trimming of table cell grids."""
import functools

from vorn_tessary._native import loader as _loader

create_base_element_metadata = _loader.create_base_element_metadata
trim_table_empty_cells = _loader.trim_table_empty_cells


def validate_file_extension(expected_extensions):
    """Decorates a loader's `load`: the source's extension (the text after its
    last ".") must be one of `expected_extensions` (one or a list, any case),
    else UnsupportedFileExtensionError is raised before `load` runs."""
    allowed = expected_extensions if isinstance(expected_extensions, list) else [expected_extensions]
    validator = _loader.FileExtensionValidator(allowed)

    def decorator(method):
        @functools.wraps(method)
        def wrapper(self, *args, **kwargs):
            source = args[0] if args else kwargs["source"]
            validator.check(source, type(self).__name__)
            return method(self, *args, **kwargs)

        return wrapper

    return decorator


__all__ = ["create_base_element_metadata", "trim_table_empty_cells", "validate_file_extension"]
