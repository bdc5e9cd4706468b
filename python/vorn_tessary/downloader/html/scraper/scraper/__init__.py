"""The crawl runner's spiders live in the sub-package `spiders`; the item
pipelines their settings name, in `pipelines`."""
