"""WebScraperExecutor: one crawl of one spider class over a URL list, on our
own crawl engine. The crawl runs on the calling thread with the interpreter
lock released (no child process); Ctrl-C ends it with KeyboardInterrupt.
Before each crawl the connectivity probe (set_connectivity_probe_url) must
answer; otherwise RequestFailedError is raised."""
from vorn_tessary._native import downloader_spider as _native

WebScraperExecutor = _native.WebScraperExecutor
set_connectivity_probe_url = _native.set_connectivity_probe_url
connectivity_probe_url = _native.connectivity_probe_url

__all__ = ["WebScraperExecutor", "set_connectivity_probe_url", "connectivity_probe_url"]
