"""Every declared operation of every component (vorn_tessary/component/components.inc),
called once with input of its kind: a small file for a loader, a loader's
elements for a parser, an image element for the image generators, a table
for the table chunker, chunks for the indexers. The calls run in a child
process, with no network but loopback, so that a crash or a hang fails the
component's own test instead of the suite; a returned value or a clean
error (coded, or a Python built-in one) passes, a crash, a hang or a raw
internal error (RuntimeError, SystemError) does not.

Run as a script, this file is that child: it calls the given operations in
order and appends what each one did to a results file."""
import importlib
import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
TESTDATA = os.path.join(HERE, "..", "..", "testdata")
# A call still running after this long is reported as a hang (the child
# prints its stack and ends); no call here comes near it.
CALL_BOUND_SECONDS = 120
# Bases that are contracts only, and components without operations, are
# not called (their operations are called through the classes below).
NOT_CALLED = {"BaseIndexer", "BaseGraphRAGIndexer", "BaseDataStore", "BaseGraphCapability", "BaseHybridCache",
              "BaseChunkSubgraphWriter", "BaseChunkReader", "BaseChunkSubgraphDeleter", "BaseLoader",
              "BaseParser", "BaseChunker", "BaseDataGenerator", "BaseKRVRouter", "BaseEMInvoker",
              "BaseAudioToText", "WhisperAudioToText", "YouTubeAudioToText",
              "BaseDownloader", "BaseConverter", "BaseVirusScanner", "TextSplitter",
              # the spiders' shared native base: its operations are called through them
              "PageSpider"}


def _file(*parts):
    return os.path.abspath(os.path.join(TESTDATA, *parts))


# ---------------------------------------------------------------- the child

class Context:
    """What the calls share: a work folder, a loopback service that answers
    every request with a chat completion, and inputs made once."""

    def __init__(self, work):
        from vorn_tessary._native._testing import ScriptedLMServer
        self.work = work
        self.server = ScriptedLMServer()
        self.server.set_default(200, ScriptedLMServer.completion("a caption"))
        self.url = self.server.url
        # What asks a model without naming its address asks this one.
        os.environ.update(OPENAI_BASE_URL=self.url + "/v1", OPENAI_API_KEY="sk-contract")
        self.closed_url = "http://127.0.0.1:9"  # the discard port: nothing listens
        self._made = {}

    def path(self, name):
        return os.path.join(self.work, name)

    def clamd(self):
        """The port of a loopback stand-in for the ClamAV daemon that finds
        every file clean."""
        return self.once("clamd", _clean_clamd)

    def once(self, key, make):
        if key not in self._made:
            self._made[key] = make()
        return self._made[key]

    def credentials(self):
        return {"api_key": "sk-contract", "base_url": self.url + "/v1"}

    # Element lists of each kind, as the loaders give them.
    def pdf_elements(self):
        return self.loaded(_class("MuPDFLoader"), "pdf", "image.pdf")

    def image_elements(self):
        return [e for e in self.pdf_elements() if e["structure"] == "image"]

    def table_elements(self):
        return self.loaded(_class("PDFPlumberLoader"), "pdftables", "ruled_merged.pdf")

    def loaded(self, loader_class, *path):
        return self.once(path, lambda: loader_class().load(_file(*path)))

    def regulation_elements(self):
        with open(_file("regulation", "generated", "inpres_3_2025_digitalisasi_arsip.elements.json")) as f:
            return json.load(f)

    def regulation_parsed(self):
        return self.once("regulation", lambda: _class("IDRegulationParser")().parse(self.regulation_elements()))

    def regulation_chunks(self):
        return self.once("regulation chunks", lambda: _class("IDRegulationChunker")().chunk(self.regulation_parsed()))

    def chunks(self):
        return self.once("chunks", lambda: _class("StructuredElementChunker")().chunk(
            _class("PDFParser")().parse(self.pdf_elements())))


def _chunk(file_id, n):
    return {"text": f"chunk {n} of {file_id}", "structure": "paragraph",
            "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                         "file_id": file_id, "chunk_id": f"{file_id}-{n}", "order": float(n)}}


def _indexer_calls(options):
    """The nine chunk operations, in an order that finds what it wrote."""
    def opts(x):
        return options(x)
    return {
        "index_file_chunks": lambda c, x: c.index_file_chunks([_chunk("f", 1), _chunk("f", 2)], "f", **opts(x)),
        "get_file_chunks": lambda c, x: c.get_file_chunks("f", 0, 10, **opts(x)),
        "index_chunks": lambda c, x: c.index_chunks([_chunk("g", 1)], **opts(x)),
        "index_chunk": lambda c, x: c.index_chunk(_chunk("g", 2), **opts(x)),
        "get_chunk": lambda c, x: c.get_chunk("f-1", "f", **opts(x)),
        "update_chunk": lambda c, x: c.update_chunk(dict(_chunk("f", 1), text="changed"), **opts(x)),
        "update_chunk_metadata": lambda c, x: c.update_chunk_metadata("f-1", "f", {"topic": "t"}, **opts(x)),
        "delete_chunk": lambda c, x: c.delete_chunk("f-2", "f", **opts(x)),
        "delete_file_chunks": lambda c, x: c.delete_file_chunks("f", **opts(x)),
    }


def _vector_options(x):
    return {"em_invoker_kwargs": {"model_id": "hashed/8"}, "db_engine": "chroma",
            "db_config": {"collection_name": "vecs", "persist_directory": x.path("vector-index")}}


def _fulltext_options(x):
    return {"db_engine": "chroma", "db_config": {"collection_name": "docs", "persist_directory": x.path("index")}}


def _graph_rag_calls():
    calls = _indexer_calls(lambda x: {})
    calls["resolve_entities"] = lambda c, x: c.resolve_entities()
    return calls


def _graphiti_store_calls():
    return {"insert": lambda c, x: c.insert([_record("r1"), _record("r2")]),
            "delete_by_chunk_id": lambda c, x: c.delete_by_chunk_id("r2"),
            "delete_by_document_id": lambda c, x: c.delete_by_document_id("f")}


def _llama_index_store_calls():
    from vorn_datastore.graph_data_store.llama_index_data_store import TextNode
    return {"upsert_nodes": lambda c, x: c.upsert_nodes([TextNode(id_="n1", text="a chunk of text",
                                                                  metadata={"file_id": "f"})]),
            "delete_by_document_id": lambda c, x: c.delete_by_document_id("f")}


def _load(*path):
    return {"load": lambda c, x: c.load(_file(*path))}


def _parse(elements):
    return {"parse": lambda c, x: c.parse(elements(x))}


def _chunk_op(elements):
    return {"chunk": lambda c, x: c.chunk(elements(x))}


def _generate(elements, **options):
    return {"generate": lambda c, x: c.generate(elements(x), **{k: v(x) for k, v in options.items()})}


def _route(source):
    return {"route": lambda c, x: c.route(source(x))}


def _store_calls():
    from vorn_inference.em_invoker import HashedEMInvoker
    return {"with_vector": lambda c, x: c.with_vector(HashedEMInvoker(8)),
            "with_fulltext": lambda c, x: c.with_fulltext(),
            "get_size": lambda c, x: c.get_size()}


def _chroma(x, name):
    from vorn_datastore import ChromaDataStore
    return ChromaDataStore(collection_name=name, persist_directory=x.path("stores"))


def _fulltext_capability(x):
    store = _chroma(x, "text")
    store.with_fulltext()
    return store.fulltext


def _vector_capability(x):
    from vorn_inference.em_invoker import HashedEMInvoker
    store = _chroma(x, "vectors")
    store.with_vector(HashedEMInvoker(8))
    return store.vector


def _record(chunk_id):
    from vorn_core.schema import Chunk
    return Chunk(content="a chunk of text", metadata={"file_id": "f", "chunk_id": chunk_id, "order": 1.0},
                 id=chunk_id)


def _subgraph():
    from vorn_core.schema import Edge, Node
    nodes = [Node(id="a1", type="Article", metadata={"index_name": "ix"}),
             Node(id="c1", type="Clause", metadata={"index_name": "ix"})]
    edges = [Edge(type="HAS_CLAUSE", source_id="a1", target_id="c1", source_type="Article",
                  target_type="Clause", metadata={"index_name": "ix"})]
    return nodes, edges


def _filter():
    from vorn_datastore import F
    return F.eq("metadata.file_id", "f")


class _Analyzer:
    """A caller's analyser that finds one name."""

    def analyze(self, text, language, entities=None):
        at = text.find("Budi")
        return [] if at < 0 else [{"entity_type": "PERSON", "start": at, "end": at + 4, "score": 0.9}]


def _browser(x):
    from vorn_tessary._native import browser
    return x.once("browser", browser.Browser.launch)


def _clean_clamd():
    import socket
    import threading
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        while True:
            conn, _ = listener.accept()
            with conn:
                data = b""
                # zINSTREAM ends with an empty chunk, zSCAN with its NUL.
                while not (data.endswith(b"\0\0\0\0") or (data.startswith(b"zSCAN ") and data.endswith(b"\0"))):
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                name = data[len(b"zSCAN "):-1] if data.startswith(b"zSCAN ") else b"stream"
                conn.sendall(name + b": OK\0")

    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]


def _greeting(*fields):
    from vorn_tessary._testing.example_family import Greeting
    return Greeting(*fields)


def _crawled(x):
    """What one crawl of the loopback service hands a spider: its crawler
    (from_crawler's) and a response (parse's)."""
    def crawl():
        from vorn_tessary._native import downloader_spider
        from vorn_tessary.downloader.html.scraper.scraper.spiders import ScrapeSpider
        from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
        seen = {}

        class Keep(ScrapeSpider):
            @classmethod
            def from_crawler(cls, crawler, *args, **kwargs):
                seen["crawler"] = crawler
                return super().from_crawler(crawler, *args, **kwargs)

            def parse(self, response):
                seen["response"] = response

        downloader_spider.set_connectivity_probe_url(x.url + "/probe")
        WebScraperExecutor([x.url + "/page"], spider_type=Keep).get_url_content_pairs()
        return seen
    return x.once("crawled", crawl)


def _executor(x, cls):
    from vorn_tessary._native import downloader_spider
    downloader_spider.set_connectivity_probe_url(x.url + "/probe")
    return cls([x.url + "/page"])


def _response(x):
    return _crawled(x)["response"]


def _spider_calls(**own):
    """The calls of a spider's operations: its base's, then `own`."""
    calls = {"_set_crawler": lambda c, x: c._set_crawler(_crawled(x)["crawler"]),
             "start_requests": lambda c, x: c.start_requests(),
             "start": lambda c, x: c.start(),
             "parse": lambda c, x: c.parse(_response(x))}
    return {**calls, **own}


def _sitemap_entries(x):
    return [{"loc": x.url + "/page", "lastmod": "2024-01-02"}, {"loc": x.url + "/sitemap.xml"}]


def _neo4j(x):
    from vorn_datastore.graph import Neo4jGraphCapability
    return Neo4jGraphCapability(x.closed_url)


def _html_string_loader(url, html, removed=None, metadata=None):
    return [{"text": html[:20], "structure": "uncategorized", "metadata": dict(metadata or {}, source=url)}]


def _caption_converter(x):
    from vorn_inference.lm_invoker import build_lm_invoker
    from vorn_inference.prompt_builder import PromptBuilder
    from vorn_multimodal.modality_converter.image_to_text.image_to_caption import LMBasedImageToCaption
    return LMBasedImageToCaption.from_lm_components(
        prompt_builder=PromptBuilder("Describe.", "{image_one_liner}"),
        lm_invoker=build_lm_invoker(model_id="openai/vision", credentials=x.credentials()))


def _invoker(x):
    from vorn_inference.lm_invoker import build_lm_invoker
    return build_lm_invoker(model_id="openai/m", credentials=x.credentials())


def _ocr_raw(x):
    from vorn_tessary.loader.pdf.ostra_vision_ocr_raw_loader import OSTRAVisionOCRRawLoader
    return OSTRAVisionOCRRawLoader(username="u", password="p", api_key="k", endpoint=x.url + "/ocr")


def calls():
    """component -> (make(context), {operation: call(instance, context)})."""
    from vorn_datastore import (ChromaDataStore, ElasticsearchDataStore, OpenSearchDataStore,
                                SQLiteHybridCache)
    from vorn_datastore.graph import SqliteGraphCapability
    from vorn_inference.em_invoker import HashedEMInvoker

    def pdf(x):
        return x.pdf_elements()

    return {
        # Indexers and what they write through.
        "VectorDBIndexer": (None, _indexer_calls(_vector_options)),
        "FulltextDBIndexer": (None, _indexer_calls(_fulltext_options)),
        "GraphIndexer": (lambda x, cls: cls(SqliteGraphCapability(x.path("graph.db")), "ix"),
                         dict(_indexer_calls(lambda x: {}),
                              index_file_chunks=lambda c, x: c.index_file_chunks(x.regulation_chunks(), "inpres"),
                              index_chunks=lambda c, x: c.index_chunks(x.regulation_chunks()))),
        "GraphitiGraphRAGIndexer": ("required", dict(_graph_rag_calls(),
                                                     index=lambda c, x: c.index([_chunk("f", 1)], file_id="f"),
                                                     delete=lambda c, x: c.delete(file_id="f"))),
        "LightRAGGraphRAGIndexer": ("required", _graph_rag_calls()),
        "LlamaIndexGraphRAGIndexer": ("required", _graph_rag_calls()),
        "GraphitiGraphRAGDataStore": ("required", _graphiti_store_calls()),
        "GraphitiNeo4jGraphRAGDataStore": (lambda x, cls: cls(x.closed_url, "ix"), _graphiti_store_calls()),
        "BaseLightRAGDataStore": ("required", {
            "insert": lambda c, x: c.insert(["Budi writes a rule.", "The rule binds."], ["c1", "c2"]),
            "map_file_id_to_chunk_ids_using_graph": lambda c, x: c.map_file_id_to_chunk_ids_using_graph(
                "f", ["c1", "c2"]),
            "delete": lambda c, x: c.delete("c2"),
            "delete_by_document_id": lambda c, x: c.delete_by_document_id("f")}),
        "LlamaIndexGraphRAGDataStore": ("required", _llama_index_store_calls()),
        "LlamaIndexNeo4jGraphRAGDataStore": (lambda x, cls: cls(x.closed_url, "ix"), _llama_index_store_calls()),
        "ChromaDataStore": (lambda x, cls: _chroma(x, "store"), _store_calls()),
        "ElasticsearchDataStore": (lambda x, cls: ElasticsearchDataStore("ix", x.closed_url), _store_calls()),
        "OpenSearchDataStore": (lambda x, cls: OpenSearchDataStore("ix", x.closed_url), _store_calls()),
        "BaseFulltextCapability": (lambda x, cls: _fulltext_capability(x), {
            "create": lambda c, x: c.create([_record("r1"), _record("r2")]),
            "retrieve": lambda c, x: c.retrieve(_filter()),
            "update": lambda c, x: c.update({"content": "changed"}, _filter()),
            "search": lambda c, x: c.search("chunk"),
            "delete": lambda c, x: c.delete(_filter())}),
        "BaseVectorCapability": (lambda x, cls: _vector_capability(x), {
            "create_from_vector": lambda c, x: c.create_from_vector(
                [(_record("r1"), HashedEMInvoker(8).invoke(["a chunk of text"])[0])]),
            "search_by_vector": lambda c, x: c.search_by_vector(HashedEMInvoker(8).invoke(["chunk"])[0]),
            "search": lambda c, x: c.search("chunk"),
            "update": lambda c, x: c.update({"content": "changed"}, _filter()),
            "delete": lambda c, x: c.delete(_filter())}),
        "HashedEMInvoker": (lambda x, cls: cls(8), {"invoke": lambda c, x: c.invoke(["one text", "another"])}),
        # The hub's model from the cache (no network here): a clean error
        # when nothing is cached yet.
        "LocalEMInvoker": (lambda x, cls: cls("huggingface/Xenova/all-MiniLM-L6-v2"),
                           {"invoke": lambda c, x: c.invoke(["one text", "another"])}),
        "SqliteGraphCapability": (None, {"node_count": lambda c, x: c.node_count(),
                                         "edge_count": lambda c, x: c.edge_count(),
                                         "node_properties": lambda c, x: c.node_properties("Article", "a1")}),
        "Neo4jGraphCapability": (lambda x, cls: _neo4j(x), {"query": lambda c, x: c.query("RETURN 1")}),
        "SQLiteHybridCache": (lambda x, cls: SQLiteHybridCache(x.path("cache.db")), {
            "store": lambda c, x: c.store("k", {"pages": [1, 2]}),
            "retrieve": lambda c, x: c.retrieve("k")}),
        "GenericChunkSubgraphWriter": (lambda x, cls: cls(SqliteGraphCapability()), {
            "upsert_subgraph": lambda c, x: c.upsert_subgraph(*_subgraph()),
            "patch_chunk_payload": lambda c, x: c.patch_chunk_payload("k", "ix", "{}", None)}),
        "Neo4jChunkSubgraphWriter": (lambda x, cls: cls(_neo4j(x)), {
            "upsert_subgraph": lambda c, x: c.upsert_subgraph(*_subgraph()),
            "patch_chunk_payload": lambda c, x: c.patch_chunk_payload("k", "ix", "{}", None)}),
        "Neo4jChunkReader": (lambda x, cls: cls(_neo4j(x)), {
            "get_chunk": lambda c, x: c.get_chunk("k", "ix"),
            "get_file_chunks": lambda c, x: c.get_file_chunks("f", "ix", 0, 10)}),
        "Neo4jChunkSubgraphDeleter": (lambda x, cls: cls(_neo4j(x)), {
            "delete_chunk_subgraph": lambda c, x: c.delete_chunk_subgraph("k", "ix"),
            "delete_chunks_subgraph": lambda c, x: c.delete_chunks_subgraph(["k"], "ix"),
            "delete_file_subgraph": lambda c, x: c.delete_file_subgraph("f", "ix"),
            "check_chunk_exists": lambda c, x: c.check_chunk_exists("k", "ix")}),
        "EchoComponent": (None, {"echo": lambda c, x: c.echo("text", callback=lambda s: s.upper())}),
        # The browser: one launched per component, closed by its last call.
        "Browser": (lambda x, cls: cls.launch(), {
            "new_context": lambda c, x: c.new_context(user_agent="contract"),
            "close": lambda c, x: c.close()}),
        "BrowserContext": (lambda x, cls: _browser(x).new_context(), {
            "new_page": lambda c, x: c.new_page(),
            "close": lambda c, x: c.close()}),
        "Page": (lambda x, cls: _browser(x).new_context().new_page(), {
            "goto": lambda c, x: c.goto(x.url + "/page", wait_until="load", timeout=60000),
            "wait_for_selector": lambda c, x: c.wait_for_selector("body", timeout=60000),
            "content": lambda c, x: c.content(),
            "pdf": lambda c, x: c.pdf(timeout=60000),
            "close": lambda c, x: c.close()}),
        "Utf8Counter": (None, {"feed": lambda c, x: c.feed("naï".encode()[:-1]),
                               "finish": lambda c, x: c.finish()}),
        "ClamdNetworkSocket": (lambda x, cls: cls("127.0.0.1", x.clamd(), timeout=30.0), {
            "instream": lambda c, x: c.instream(open(_file("regulation", "README.md"), "rb")),
            "scan": lambda c, x: c.scan(_file("regulation", "README.md"))}),
        "LMRequestProcessor": (lambda x, cls: cls(_class("PromptBuilder")("Describe.", "{text}"), _invoker(x)),
                               {"process": lambda c, x: c.process({"text": "a rule"}, [])}),
        "RetryConfig": (lambda x, cls: cls(max_retries=2, retry_on_exceptions=(OSError,)), {
            "model_copy": lambda c, x: c.model_copy({"jitter": False}),
            "model_dump": lambda c, x: c.model_dump()}),
        # The downloaders' transports, against the loopback service.
        "FileFetcher": (None, {"fetch_to_file": lambda c, x: c.fetch_to_file(
            x.url + "/file.pdf", x.path("file.pdf"), 65536, 30.0, "", 1 << 20)}),
        "ServiceClient": (None, {"fetch_json": lambda c, x: c.fetch_json(
            "POST", x.url + "/v1/chat/completions", [("Content-Type", "application/json")], {"q": 1}, 30.0)}),
        "Payload": (lambda x, cls: _class("ServiceClient")().fetch_json("GET", x.url + "/v1/models", [], None, 30.0),
                    {"to_python": lambda c, x: c.to_python()}),
        "ConnectorClient": (lambda x, cls: cls(x.closed_url, "key"), {
            "authenticate": lambda c, x: c.authenticate("user", "secret"),
            "user_has_integration": lambda c, x: c.user_has_integration("drive", "token"),
            "run_action": lambda c, x: c.run_action("drive", "list_files", {"folder": "root"}, "token",
                                                    x.path("connector"))}),
        "PageSession": (None, {
            "get": lambda c, x: c.get(x.url + "/page", 30.0, "", _class("RetryRules")(total=0)),
            "save_page": lambda c, x: c.save_page(x.url + "/page", 30.0, "", _class("RetryRules")(total=0),
                                                  x.path("pages"))}),
        "UnoClient": (lambda x, cls: cls("127.0.0.1", "9", "remote", timeout=30.0), {
            "convert": lambda c, x: c.convert(inpath=_file("docx", "report.docx"), outpath=x.path("report.pdf"),
                                              convert_to="pdf")}),
        "FileExtensionValidator": (lambda x, cls: cls(["pdf", "DOCX"]), {
            "check": lambda c, x: c.check(_file("docx", "report.docx"), "MyLoader")}),
        "Greeter": (None, {"greet": lambda c, x: c.greet(_greeting("Ana"), shout=True),
                           "greet_all": lambda c, x: c.greet_all([_greeting("Ana"), _greeting("Bo", 2)])}),
        # Loaders: a small file of their kind.
        "PipelineLoader": (None, {"add_loader": lambda c, x: c.add_loader(_class("TXTLoader")()),
                                  "load": lambda c, x: c.load(_file("regulation", "README.md"))}),
        "MuPDFLoader": (None, _load("pdf", "image.pdf")),
        "MuPDFSpanLoader": (None, _load("pdf", "two_columns.pdf")),
        "PDFPageLoader": (None, _load("pdf", "links.pdf")),
        "HTMLBaseLoader": (lambda x, cls: cls(_html_string_loader), _load("html", "pages", "head_and_meta.html")),
        "RemovedComponents": (None, {"get_partial_class": lambda c, x: c.get_partial_class(),
                                     "get_full_class": lambda c, x: c.get_full_class(),
                                     "get_html_tags": lambda c, x: c.get_html_tags()}),
        "HTMLFlatLoader": (None, _load("html", "pages", "nested_tables.html")),
        "HTMLNestedLoader": (None, _load("html", "pages", "nested_tables.html")),
        "PDFMinerLoader": (None, _load("pdf", "two_columns.pdf")),
        "PDFMinerWordLoader": (None, _load("pdf", "two_columns.pdf")),
        "PDFPlumberLoader": (None, _load("pdftables", "ruled_merged.pdf")),
        "TabulaLoader": (None, _load("pdftables", "borderless.pdf")),
        "TextInjectPDFPlumberLoader": (None, _load("pdftables", "thin_rules.pdf")),
        "PandasLoader": (None, _load("csv", "fixtures", "quoted.csv")),
        "XLSXWorkbookLoader": (None, _load("xlsx", "fixtures", "sheets.xlsx")),
        "PPTXObjectModelLoader": (None, _load("pptx", "deck.pptx")),
        "OSTRAVisionOCRRawLoader": (lambda x, cls: _ocr_raw(x), _load("pdf", "two_columns.pdf")),
        "AzureAIDocumentIntelligenceRawLoader": (lambda x, cls: cls(x.url, "key"), _load("pdf", "two_columns.pdf")),
        "AzureAIDocumentIntelligenceLoader": (lambda x, cls: cls(endpoint=x.url, key="key"),
                                              _load("cloud", "figures.pdf")),
        "AdobePDFExtractLoader": (lambda x, cls: cls("client", "secret", base_url=x.url),
                                  _load("pdf", "two_columns.pdf")),
        "OSTRAVisionOCRLoader": (lambda x, cls: cls(_ocr_raw(x)), _load("pdf", "two_columns.pdf")),
        "OSTRAVisionOCRLayoutLoader": (lambda x, cls: cls(_ocr_raw(x)), _load("pdf", "two_columns.pdf")),
        "JSONElementsLoader": (None, _load("regulation", "generated",
                                           "inpres_3_2025_digitalisasi_arsip.elements.json")),
        "KelvoCrawlJSONLoader": (None, {"load": lambda c, x: c.load(_kelvo_file(x, "crawl"))}),
        "KelvoCrawlScrapeJSONLoader": (None, {"load": lambda c, x: c.load(_kelvo_file(x, "scrape"))}),
        "KelvoSearchJSONLoader": (None, {"load": lambda c, x: c.load(_kelvo_file(x, "search"))}),
        "TXTLoader": (None, dict(_load("regulation", "README.md"),
                                 is_text_file=lambda c, x: c.is_text_file(_file("regulation", "README.md")))),
        "GoogleDocsJSONLoader": (None, _load("google_docs", "tabs_lists_tables.json")),
        "DOCXTextTreeLoader": (None, _load("docx", "report.docx")),
        "DOCXObjectModelLoader": (None, _load("docx", "report.docx")),
        "DOCXObjectModelTableLoader": (None, _load("docx", "report.docx")),
        "ImageLoader": (None, dict(_load("image", "rgba.png"),
                                   is_image_file=lambda c, x: c.is_image_file(_file("image", "rgba.png")))),
        "AudioLoader": (lambda x, cls: cls([{"approach_type": "whisper",
                                             "kwargs": {"api_key": "sk-t", "base_url": x.url}}]),
                        _load("media", "speech.wav")),
        "VideoTranscriptLoader": (lambda x, cls: cls([{"approach_type": "whisper",
                                                       "kwargs": {"api_key": "sk-t", "base_url": x.url}}]),
                                  _load("media", "speech.mp4")),
        "VideoCaptionLoader": ("required", _load("media", "clip.mp4")),
        "MultiModelVideoCaptionLoader": (lambda x, cls: cls(model_api_keys={"openai/vision": "sk-contract"}),
                                         {"load": lambda c, x: c.load(_file("media", "clip.mp4"),
                                                                      **_video_captioning(x))}),
        # Parsers: what the loader of their kind gives.
        "PDFParser": (None, _parse(pdf)),
        "DOCXParser": (None, _parse(lambda x: x.loaded(_class("DOCXTextTreeLoader"), "docx", "report.docx"))),
        "GoogleDocsJSONParser": (None, _parse(lambda x: x.loaded(_class("GoogleDocsJSONLoader"),
                                                                 "google_docs", "tabs_lists_tables.json"))),
        "PPTXParser": (None, _parse(lambda x: x.loaded(_class("PPTXObjectModelLoader"), "pptx", "deck.pptx"))),
        "TXTParser": (None, _parse(lambda x: x.loaded(_class("TXTLoader"), "regulation", "README.md"))),
        "XLSXParser": (None, _parse(lambda x: x.loaded(_class("XLSXWorkbookLoader"),
                                                       "xlsx", "fixtures", "sheets.xlsx"))),
        "TableCaptionParser": (None, _parse(lambda x: x.table_elements())),
        "MediaFilterParser": ("required", _parse(pdf)),
        "ImagePngRepairParser": (None, _parse(lambda x: x.image_elements())),
        "ImageMIMENormalizationParser": (None, _parse(lambda x: x.image_elements())),
        "ImagePlainSmallFilterParser": (None, _parse(lambda x: x.image_elements())),
        "HTMLFlatParser": (None, _parse(lambda x: x.loaded(_class("HTMLFlatLoader"),
                                                           "html", "pages", "nested_tables.html"))),
        "HTMLNestedParser": (None, _parse(lambda x: x.loaded(_class("HTMLNestedLoader"),
                                                             "html", "pages", "nested_tables.html"))),
        "IDRegulationParser": (None, _parse(lambda x: x.regulation_elements())),
        "PipelineParser": (None, {"add_parser": lambda c, x: c.add_parser(_class("PDFParser")()),
                                  "parse": lambda c, x: c.parse(pdf(x))}),
        "VideoCaptionGranularityParser": (None, _parse(
            lambda x: [{"text": "a caption", "structure": "video_segment",
                        "metadata": {"source": "clip.mp4", "source_type": "video", "start_time": 0.0,
                                     "end_time": 1.0, "loaded_datetime": "2024-01-01 00:00:00"}}])),
        # Chunkers and their splitter.
        "RecursiveCharacterTextSplitter": (lambda x, cls: cls(["\n\n", " "], 20, 5), {
            "split_text": lambda c, x: c.split_text("Pasal 1 berlaku.\n\nPasal 2 mengatur arsip digital.")}),
        "TableChunker": (lambda x, cls: cls(chunk_size=200), _chunk_op(
            lambda x: [e for e in x.table_elements() if e["structure"] == "table"][:1])),
        "StructuredElementChunker": (None, _chunk_op(lambda x: _class("PDFParser")().parse(pdf(x)))),
        "IDRegulationChunker": (None, _chunk_op(lambda x: x.regulation_parsed())),
        # Data generators: the image ones get an image element.
        "ChunkRelationMetadataDataGenerator": (None, _generate(lambda x: x.chunks())),
        "MetadataEnrichmentDataGenerator": (None, _generate(lambda x: x.chunks(), topic=lambda x: "t")),
        "LLMDerivedElementDataGenerator": (lambda x, cls: cls(enabled=True, derivation_kind="summary",
                                                              system_prompt="Summarise.", user_prompt="Text: {text}",
                                                              model_id="openai/m", credentials=x.credentials()),
                                           _generate(lambda x: x.chunks())),
        "LLMTextRewriteDataGenerator": (lambda x, cls: cls(default_model_id="openai/m"),
                                        _generate(lambda x: x.chunks(), credentials=lambda x: x.credentials())),
        "ImageCaptionDataGenerator": (lambda x, cls: cls(_caption_converter(x)),
                                      _generate(lambda x: x.image_elements())),
        "MultiModelImageCaptionDataGenerator": (None, _generate(lambda x: x.image_elements(),
                                                                model_id=lambda x: "openai/vision")),
        "PIITextAnonymizationDataGenerator": (lambda x, cls: cls(lambda url, key, timeout: _Analyzer()),
                                              _generate(lambda x: [dict(_chunk("f", 1), text="Budi menulis.")],
                                                        ner_api_url=lambda x: x.url + "/analyze",
                                                        ner_api_key=lambda x: "k")),
        "HttpTextAnalyzer": (lambda x, cls: cls(x.closed_url + "/analyze", "key", 30.0),
                             {"analyze": lambda c, x: c.analyze("Budi menulis.", "id", ["PERSON"])}),
        "TextAnonymizer": (lambda x, cls: cls(_Analyzer()),
                           {"anonymize": lambda c, x: c.anonymize("Budi menulis.", "id")}),
        "IDRegulationGraphDataGenerator": (None, _generate(lambda x: x.regulation_chunks())),
        "IDRegulationComplianceDataGenerator": (
            lambda x, cls: cls("openai/m", credentials=x.credentials()),
            _generate(lambda x: x.regulation_chunks())),
        # Routers.
        "ConverterRouter": (None, _route(lambda x: _file("docx", "report.docx"))),
        "ParserRouter": (None, _route(pdf)),
        "DownloaderRouter": (None, _route(lambda x: x.url + "/report.pdf")),
        "LoaderRouter": (None, _route(lambda x: _file("pdf", "two_columns.pdf"))),
        "PDFTextLayerLoaderRouter": (None, _route(lambda x: _file("pdf", "two_columns.pdf"))),
        "IDRegulationChunkerRouter": (None, _route(lambda x: x.regulation_parsed())),
        "IDRegulationLoaderRouter": (None, _route(lambda x: _file("pdf", "two_columns.pdf"))),
        "IDRegulationRouteAssessor": (None, {"assess": lambda c, x: c.assess(_file("pdf", "two_columns.pdf"))}),
        "RouteDecision": (lambda x, cls: cls(route="id_regulation_cloud_pdf_loader", reasons=["is_amendment"]),
                          {"to_dict": lambda c, x: c.to_dict()}),
        # The crawl: the objects a spider sees come from one crawl of the loopback service.
        "Response": (lambda x, cls: _response(x), {"follow": lambda c, x: c.follow("next", callback=print)}),
        "Settings": (lambda x, cls: _crawled(x)["crawler"].settings, {
            "get": lambda c, x: c.get("CONCURRENT_REQUESTS", 8),
            "getint": lambda c, x: c.getint("CONCURRENT_REQUESTS", 8),
            "getfloat": lambda c, x: c.getfloat("DOWNLOAD_DELAY", 0.5),
            "getbool": lambda c, x: c.getbool("ROBOTSTXT_OBEY", True),
            "getlist": lambda c, x: c.getlist("SPIDER_MODULES"),
            "getpriority": lambda c, x: c.getpriority("CONCURRENT_REQUESTS"),
            "set": lambda c, x: c.set("DOWNLOAD_DELAY", 0.25, priority="spider")}),
        "LinkExtractor": (lambda x, cls: cls(allow=r"/p", deny_domains="elsewhere.test"),
                          {"extract_links": lambda c, x: c.extract_links(_response(x))}),
        "WebScraperExecutor": (lambda x, cls: _executor(x, cls), {
            "get_url_content_pairs": lambda c, x: c.get_url_content_pairs()}),
        "ScrapeSpider": (None, _spider_calls()),
        "CrawlBaseSpider": (None, _spider_calls(
            parse_web=lambda c, x: c.parse_web(_response(x)),
            follow_selected_urls=lambda c, x: c.follow_selected_urls(_response(x)),
            add_playwright=lambda c, x: c.add_playwright(_class("Request")(x.url + "/page"), _response(x)),
            _set_rules=lambda c, x: c._set_rules(
                importlib.import_module("vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider")
                .CrawlBaseSpider.rules))),
        "CrawlSitemapSpider": (None, _spider_calls(
            _handle_response=lambda c, x: c._handle_response(_response(x)),
            _follow_links=lambda c, x: c._follow_links(_response(x)),
            _parse_sitemap=lambda c, x: c._parse_sitemap(_response(x)),
            _parse_robots_txt=lambda c, x: c._parse_robots_txt(_response(x)),
            _parse_sitemap_body=lambda c, x: c._parse_sitemap_body(_response(x)),
            sitemap_filter=lambda c, x: c.sitemap_filter(_sitemap_entries(x)),
            _parse_sitemap_index=lambda c, x: c._parse_sitemap_index(_sitemap_entries(x)),
            _parse_urlset=lambda c, x: c._parse_urlset(_sitemap_entries(x)),
            _set_sitemap_rules=lambda c, x: c._set_sitemap_rules([("/page", "parse")], [""]))),
    }


def _video_captioning(x):
    from vorn_multimodal import HybridPreset
    return {"preset_name": HybridPreset.E2E_LM_ONLY,
            "video_captioner_kwargs": {"model_id": "openai/vision", "frame_count": 2,
                                       "lm_invoker_kwargs": {"config": {"base_url": x.url + "/v1"}}}}


def _kelvo_file(x, kind):
    """A small crawl, scrape or search payload as the Kelvo services save them."""
    metadata = {"source": "https://page.test/a", "source_type": "html", "loaded_datetime": "2024-01-02 03:04:05",
                "title": "A page"}
    payload = {"crawl": {"metadata": {"page": 1}, "data": [{"title": "A", "text": "Text of a."}]},
               "scrape": {"element_metadata": metadata,
                          "kelvo_crawl_scrape_result": {"content": "# A\n\nText of a."}},
               "search": {"source": "https://page.test/", "fetched_at": "2024-05-06T07:08:09.123+07:00",
                          "metadata": {"title": "T"}, "html": "<p>x</p>", "json": {"title": "Alpha", "price": 12.5},
                          "markdown": "# Alpha\n\nText.\n"}}[kind]
    path = x.path(f"kelvo-{kind}.json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(payload, f)
    return path


def _table():
    from vorn_tessary import _native
    return {row[0]: row for row in _native.component_table()}


def _class(name):
    import importlib
    from vorn_tessary import _native
    module = _table()[name][1]
    if module.startswith("vorn_tessary._native."):
        return getattr(getattr(_native, module.rsplit(".", 1)[1]), name)
    return getattr(importlib.import_module(module), name)


def declared_operations():
    """(component, operation) of every declared operation a component has,
    its own and its bases', for each component that is called."""
    table = _table()
    out = []
    for name in table:
        if name in NOT_CALLED:
            continue
        seen, row = [], table[name]
        while True:
            seen += [op[0] for op in row[7] if op[0] not in seen]
            if row[2] == "none":
                break
            row = table[row[2]]
        out += [(name, op) for op in seen]
    return out


def _required_args(name):
    sys.path.insert(0, HERE)
    from test_components import REQUIRED
    return REQUIRED[name]()


# The Adobe loader and the analyser service's client let the service's
# failures reach the caller as its client reports them: a RuntimeError that
# names the exchange.
SERVICE_RUNTIME_ERRORS = {"AdobePDFExtractLoader": "Adobe PDF Services ",
                          "HttpTextAnalyzer": "The named-entity service "}


def _outcome(component, error):
    """"ok" for a clean error, else what makes it a fault."""
    service = SERVICE_RUNTIME_ERRORS.get(component)
    if type(error) is RuntimeError and service and str(error).startswith(service):
        return "ok"
    if isinstance(error, (SystemError, MemoryError)) or type(error) is RuntimeError:
        return "raw internal error"
    if "PyGILState_Check" in str(error):
        return "touched Python without the lock"
    return "ok"


def child(work, results, keys):
    import faulthandler
    faulthandler.enable()
    # The programs the calls start (the browser) run without the sanitizer
    # runtime that the sanitized run preloads into this interpreter: Chromium
    # spins without end under it.
    os.environ.pop("LD_PRELOAD", None)
    x = Context(work)
    table = calls()
    instances = {}
    with open(results, "a", encoding="utf-8", buffering=1) as out:
        for key in keys:
            component, operation = key.split(".", 1)
            out.write(json.dumps({"started": key}) + "\n")
            faulthandler.dump_traceback_later(CALL_BOUND_SECONDS, exit=True)
            try:
                if component not in instances:
                    make, _ = table[component]
                    cls = _class(component)
                    if make is None:
                        instances[component] = cls()
                    elif make == "required":
                        instances[component] = cls(*_required_args(component))
                    else:
                        instances[component] = make(x, cls)
                table[component][1][operation](instances[component], x)
                record = {"done": key, "outcome": "ok", "detail": "returned"}
            except BaseException as e:  # noqa: B902 - every outcome is recorded
                record = {"done": key, "outcome": _outcome(component, e), "detail": f"{type(e).__name__}: {e}"[:500]}
            faulthandler.cancel_dump_traceback_later()
            out.write(json.dumps(record) + "\n")
    x.server.stop()


# --------------------------------------------------------------- the parent

def _isolation():
    """A command prefix that gives the child a network of its own (loopback
    only), or nothing where namespaces are not permitted: the calls are
    pointed at loopback either way. (The parent's helper: the child runs
    this file without the tests' folder on its path.)"""
    from offline import isolation
    return isolation() or []


LOOPBACK_UP = """
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, struct.pack("16sH14s", b"lo", 0, b""))[:18])[1]
if not flags & 1:
    fcntl.ioctl(s, 0x8914, struct.pack("16sH14s", b"lo", flags | 1, b""))
"""


def _run_children(work):
    keys = [f"{c}.{op}" for c, op in declared_operations()]
    results_path = os.path.join(work, "results.jsonl")
    outcomes = {}
    pending = keys
    prefix = _isolation()
    # The child runs in the work folder: the package's folders by full path.
    paths = [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(os.path.abspath(p) for p in paths))
    while pending:
        script = (LOOPBACK_UP if prefix else "") + (
            "import runpy, sys\nsys.argv = sys.argv[1:]\nrunpy.run_path(sys.argv[0], run_name='__main__')\n")
        run = subprocess.run(prefix + [sys.executable, "-c", script, os.path.abspath(__file__), work,
                                       results_path, *pending],
                             capture_output=True, text=True, cwd=work, env=env)
        if not os.path.exists(results_path):
            pytest.fail(f"the child ended before any call ({run.returncode}): {run.stderr[-2000:]}")
        started = None
        with open(results_path, encoding="utf-8") as f:
            for line in f:
                entry = json.loads(line)
                if "started" in entry:
                    started = entry["started"]
                elif entry["done"] not in outcomes:
                    outcomes[entry["done"]] = (entry["outcome"], entry["detail"])
                    started = None
        if started is None:
            break
        what = "hang" if "Timeout" in run.stderr else f"crash (exit status {run.returncode})"
        outcomes[started] = (what, run.stderr[-3000:])
        pending = pending[pending.index(started) + 1:]
    return outcomes


@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    return _run_children(str(tmp_path_factory.mktemp("component-calls")))


def test_every_component_with_operations_has_calls():
    table = calls()
    missing = [f"{c}.{op}" for c, op in declared_operations() if op not in table.get(c, (None, {}))[1]]
    assert missing == []
    assert sorted(set(table) - {c for c, _ in declared_operations()}) == []


@pytest.mark.parametrize("component", sorted({c for c, _ in declared_operations()}))
def test_each_operation_returns_or_fails_cleanly(outcomes, component):
    faults = {key: outcome for key, outcome in outcomes.items()
              if key.split(".", 1)[0] == component and outcome[0] != "ok"}
    assert faults == {}


if __name__ == "__main__":
    child(sys.argv[1], sys.argv[2], sys.argv[3:])
