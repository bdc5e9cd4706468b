"""Signs of a damaged PDF text layer in a parsed regulation: misread chapter
headings, gaps in the chapter numbering, garbled article headers, misspelt
structural keywords and impossible characters in the title."""
from vorn_tessary._native import krv_router_id_regulation as _native

find_corruption = _native.find_corruption
classify_glued_pasal = _native.classify_glued_pasal
match_scan_error_keyword = _native.match_scan_error_keyword

__all__ = ["find_corruption", "classify_glued_pasal", "match_scan_error_keyword"]
