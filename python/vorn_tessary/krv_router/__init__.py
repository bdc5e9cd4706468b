"""Routers: choose the component kind that handles an input next."""
from vorn_tessary.krv_router.base_krv_router import BaseKRVRouter
from vorn_tessary.krv_router.converter_router import ConverterRouter
from vorn_tessary.krv_router.downloader_router import DownloaderRouter
from vorn_tessary.krv_router.loader_router import LoaderRouter
from vorn_tessary.krv_router.parser_router import ParserRouter
from vorn_tessary.krv_router.pdf_text_layer_loader_router import PDFTextLayerLoaderRouter

__all__ = ["BaseKRVRouter", "ConverterRouter", "DownloaderRouter", "LoaderRouter", "ParserRouter", "PDFTextLayerLoaderRouter"]
