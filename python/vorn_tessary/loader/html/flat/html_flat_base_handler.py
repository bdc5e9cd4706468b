"""The flat HTML loader's leaf handlers: which nodes are leaves of the walk,
their elements, the handler of each leaf tag, and whether SVG drawings are
rendered.

The renderer is the optional extra "html-svg" (librsvg), loaded the first
time it is asked for: reading CAIROSVG_AVAILABLE or svg2png loads it, and
importing this module does not. Without it each SVG drawing of a page logs
a warning with the install hint and yields nothing.
"""
from vorn_tessary._native import loader_html_flat as _flat

is_base_element = _flat.is_base_element
handle_base_element = _flat.handle_base_element
get_handler = _flat.get_handler

__all__ = ["is_base_element", "handle_base_element", "get_handler", "setup_mingw_path_for_cairosvg"]


def setup_mingw_path_for_cairosvg():
    """Prepares the renderer's native libraries on Windows; nothing to do here."""


def __getattr__(name):
    if name == "CAIROSVG_AVAILABLE":
        return _flat.svg_renderer_available()
    if name == "svg2png":
        return _flat.svg2png if _flat.svg_renderer_available() else None
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
