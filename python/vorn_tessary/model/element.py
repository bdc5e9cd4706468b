"""The element record, the structure vocabulary and the element conversions."""
from vorn_tessary._native import model as _model

globals().update(_model.STRUCTURES)
Element = _model.Element
