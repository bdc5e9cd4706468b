"""The crawl runner's spiders live in the sub-package `spiders`."""
