"""ToJsonFilePipeline: named by the Zyte page spider's ITEM_PIPELINES; it
writes nothing, as that spider yields no items."""


class ToJsonFilePipeline:
    pass


__all__ = ["ToJsonFilePipeline"]
