"""PDF coordinates, the share of an object inside a box, and the merge of new
elements (tables) into earlier ones by page and position."""
from vorn_tessary._native import loader_pdf as _loader_pdf

COORDINATES_LENGTH = _loader_pdf.COORDINATES_LENGTH
INVALID_PDF_MESSAGE = _loader_pdf.INVALID_PDF_MESSAGE
bbox_to_coordinates = _loader_pdf.bbox_to_coordinates
calculate_object_intersection_over_box_area = _loader_pdf.calculate_object_intersection_over_box_area
is_object_inside_box = _loader_pdf.is_object_inside_box
merge_loaded_elements_by_coordinates = _loader_pdf.merge_loaded_elements_by_coordinates

__all__ = ["COORDINATES_LENGTH", "INVALID_PDF_MESSAGE", "bbox_to_coordinates",
           "calculate_object_intersection_over_box_area", "is_object_inside_box",
           "merge_loaded_elements_by_coordinates"]
