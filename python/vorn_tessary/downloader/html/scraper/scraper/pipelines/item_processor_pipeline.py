"""ItemProcessorPipeline: named by the Zyte page spider's ITEM_PIPELINES;
it has nothing to do, as that spider yields no items."""


class ItemProcessorPipeline:
    """The item pipeline the Zyte page spider's settings name; it receives no
    items, as that spider yields none."""


__all__ = ["ItemProcessorPipeline"]
