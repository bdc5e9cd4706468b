"""Stand-in for the KelvoSearch web-search SDK: an asynchronous client of the
search service's web-page endpoint, over the library's HTTP client. Its
failures are the httpx-named classes of kelvo_search_sdk.errors."""
