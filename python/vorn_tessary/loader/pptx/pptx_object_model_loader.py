"""PPTXObjectModelLoader and the title of a chart without one."""
from vorn_tessary._native import loader_pptx as _pptx

PPTXObjectModelLoader = _pptx.PPTXObjectModelLoader
UNTITLED_CHART = _pptx.UNTITLED_CHART

__all__ = ["PPTXObjectModelLoader"]
