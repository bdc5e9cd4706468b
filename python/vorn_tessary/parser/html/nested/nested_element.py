"""NestedElement: the working record of the nested tree processor, an
Element with the number the processor gives it."""
from vorn_tessary._native import parser_html as _native
from vorn_tessary.model.element import Element


class NestedElement(Element):
    """An Element with `element_id` (0 until the processor numbers it)."""

    def __init__(self, *args, element_id: int = 0, **kwargs):
        super().__init__(*args, **kwargs)
        if isinstance(element_id, bool) or not isinstance(element_id, int):
            raise TypeError(f"element_id must be an int, not {type(element_id).__name__}")
        self.element_id = element_id

    def to_element(self) -> Element:
        """A new Element with the record's text and structure and a deep
        copy of its metadata carrying "element_id"; the record is left
        unchanged."""
        return _native.nested_to_element(self, self.element_id)


__all__ = ["NestedElement"]
