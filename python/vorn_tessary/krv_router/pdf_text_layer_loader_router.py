"""PDFTextLayerLoaderRouter: routes as LoaderRouter and settles the hybrid PDF
answer by the share of pages that carry text."""
from vorn_tessary._native import krv_router as _native

DEFAULT_MIN_TEXT_PAGE_RATIO = _native.DEFAULT_MIN_TEXT_PAGE_RATIO
PDFTextLayerLoaderRouter = _native.PDFTextLayerLoaderRouter
