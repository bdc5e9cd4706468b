"""ItemProcessorPipeline: named by the Zyte page spider's ITEM_PIPELINES;
it has nothing to do, as that spider yields no items."""


class ItemProcessorPipeline:
    pass


__all__ = ["ItemProcessorPipeline"]
