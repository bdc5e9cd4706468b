"""ToJsonFilePipeline: named by the Zyte page spider's ITEM_PIPELINES; it
writes nothing, as that spider yields no items."""


class ToJsonFilePipeline:
    """The JSON-file pipeline the Zyte page spider's settings name; it writes
    nothing, as that spider yields no items."""


__all__ = ["ToJsonFilePipeline"]
