"""The contract of every declared component (vorn_tessary/component/components.inc):
it sits at its declared module, constructs with its defaults, and `help()`
and `inspect.signature` show its declared parameters and docs."""
import importlib
import inspect

import pytest

from vorn_datastore.graph import Neo4jGraphCapability, SqliteGraphCapability
from vorn_inference.lm_invoker import build_lm_invoker
from vorn_inference.prompt_builder import PromptBuilder
from vorn_multimodal.modality_converter.image_to_text.image_to_caption import LMBasedImageToCaption
from vorn_tessary import _native
from vorn_tessary._native import _testing
from vorn_tessary.exceptions import InvalidConfigError
from vorn_tessary.loader.pdf.ostra_vision_ocr_raw_loader import OSTRAVisionOCRRawLoader

TABLE = {row[0]: row for row in _native.component_table()}
# What a component needs beyond its defaults to construct.
REQUIRED = {"GraphIndexer": lambda: (SqliteGraphCapability(), "ix"),
            "ChromaDataStore": lambda: ("docs",),
            "ElasticsearchDataStore": lambda: ("ix", "http://127.0.0.1:9"),
            "OpenSearchDataStore": lambda: ("ix", "http://127.0.0.1:9"),
            "GenericChunkSubgraphWriter": lambda: (SqliteGraphCapability(),),
            "Neo4jChunkReader": lambda: (Neo4jGraphCapability("http://127.0.0.1:1"),),
            "Neo4jGraphCapability": lambda: ("http://127.0.0.1:1",),
            "IDRegulationComplianceDataGenerator": lambda: ("model",),
            "MediaFilterParser": lambda: (["image/png"], []),
            "HTMLBaseLoader": lambda: (lambda url, html, removed=None, metadata=None: [],),
            "SQLiteHybridCache": lambda: (":memory:",),
            "LocalEMInvoker": lambda: ("huggingface/Xenova/all-MiniLM-L6-v2",),
            "VideoCaptionLoader": lambda: (object(),),
            "WhisperAudioToText": lambda: ("sk-test",),
            "PIITextAnonymizationDataGenerator": lambda: (lambda url, key, timeout: None,),
            "ImageCaptionDataGenerator": lambda: (LMBasedImageToCaption.from_lm_components(
                prompt_builder=PromptBuilder("s", "u"), lm_invoker=build_lm_invoker(model_id="openai/m")),),
            "AzureAIDocumentIntelligenceRawLoader": lambda: ("https://resource.invalid", "key"),
            "OSTRAVisionOCRLoader": lambda: (OSTRAVisionOCRRawLoader(),),
            "OSTRAVisionOCRLayoutLoader": lambda: (OSTRAVisionOCRRawLoader(),),
            "AdobePDFExtractLoader": lambda: ("client", "secret"),
            "GraphitiGraphRAGIndexer": lambda: (type("Store", (), {"index_name": "ix"})(),),
            "LightRAGGraphRAGIndexer": lambda: (type("Store", (), {"ensure_initialized": lambda self: None})(),),
            "LlamaIndexGraphRAGIndexer": lambda: (type("Store", (), {"llm": None, "embed_model": None})(),),
            "RecursiveCharacterTextSplitter": lambda: (["\n", " "], 10, 2),
            "GraphitiGraphRAGDataStore": lambda: ("ix",),
            "GraphitiNeo4jGraphRAGDataStore": lambda: ("http://127.0.0.1:1", "ix"),
            "BaseLightRAGDataStore": lambda: ("ix",),
            "LlamaIndexGraphRAGDataStore": lambda: ("ix",),
            "LlamaIndexNeo4jGraphRAGDataStore": lambda: ("http://127.0.0.1:1", "ix"),
            "Greeting": lambda: ("Ana",),
            "ClamdNetworkSocket": lambda: ("127.0.0.1", 9),
            "Request": lambda: ("http://127.0.0.1:9/page",),
            "UnoClient": lambda: ("127.0.0.1", "2003", "remote"),
            "FileExtensionValidator": lambda: (["pdf"],),
            "ConnectorClient": lambda: ("http://127.0.0.1:9", "key"),
            "PromptBuilder": lambda: ("s", "u"),
            "HttpTextAnalyzer": lambda: ("http://127.0.0.1:9/analyze", "key"),
            "TextAnonymizer": lambda: (type("Analyzer", (), {"analyze": lambda self, *args: []})(),),
            "WebScraperExecutor": lambda: (["http://127.0.0.1:9/"],),
            "LMRequestProcessor": lambda: (PromptBuilder("s", "u"), build_lm_invoker(model_id="openai/m")),
            "Retrying": lambda: (_class("RetryConfig")(max_retries=1), lambda error: False),
            # Keyword-only records: their keywords.
            "Chunk": lambda: {"content": "t", "metadata": {}, "id": "c"},
            "Node": lambda: {"id": "n"},
            "Edge": lambda: {"type": "T", "source_id": "a", "target_id": "b"},
            "RouteDecision": lambda: {"route": "id_regulation_local_pdf_loader"},
            "RouteAssessment": lambda: {"decision": _class("RouteDecision")(route="x"), "parsed_elements": []}}
# Not constructed here: abstract bases, and the Neo4j strategies that set up
# their schema on the server when made (the graph indexer's tests make them
# on a real server).
NOT_CONSTRUCTED = {"BaseChunkSubgraphWriter", "BaseChunkReader", "BaseChunkSubgraphDeleter", "BaseGraphRAGIndexer",
                   "GraphitiGraphRAGStore", "LightRAGStore", "LlamaIndexGraphRAGStore", "TextSplitter",
                   "Neo4jChunkSubgraphWriter", "Neo4jChunkSubgraphDeleter",
                   # made by Browser.launch, new_context and new_page
                   "Browser", "BrowserContext", "Page",
                   # made by the crawl for a spider; the spiders' base has no constructor of its own
                   "Response", "Settings", "Crawler", "PageSpider",
                   # made by ServiceClient.fetch_json, by build_lm_invoker, by Attachment's factories
                   "Payload", "BaseLMInvoker", "Attachment",
                   # native bases a caller's own object stands in for
                   "_NativeTextAnalyzer", "_NativeImageToCaption",
                   # made by their factories from_lm_components and from_preset
                   "LMBasedImageToCaption", "HybridVideoToCaption"}
# Where the native bases live: contracts only, not constructed.
CONTRACTS = "vorn_tessary._native.contracts"
# Bases that live at their public modules, not constructed either.
ABSTRACT = {"BaseDataStore", "BaseFulltextCapability", "BaseVectorCapability", "BaseEMInvoker",
            "BaseHybridCache", "BaseGraphCapability", "BaseAudioToText"}


def _construct(cls, name):
    args = REQUIRED.get(name, tuple)()
    return cls(**args) if isinstance(args, dict) else cls(*args)


def _class(name):
    module = TABLE[name][1]
    if module.startswith("vorn_tessary._native."):  # a native base
        return getattr(getattr(_native, module.rsplit(".", 1)[1]), name)
    return getattr(importlib.import_module(module), name)


def _rows(name):
    """The component's operations and options, its own first, then its bases'."""
    ops, options = {}, []
    while name != "none":
        row = TABLE[name]
        for op in row[7]:
            ops.setdefault(op[0], op)
        options += [o for o in row[6] if o[0] not in {x[0] for x in options}]
        name = row[2]
    return ops, options


def _params(params):
    """(name, has a default) of each parameter of a declared parameter list."""
    out, depth, current = [], 0, ""
    for c in params + ",":
        depth += (c == "[") - (c == "]")
        if c == "," and depth == 0:
            if current.strip() and current.strip() != "*":  # not the keyword-only marker
                out.append((current.split("=")[0].split(":")[0].strip().lstrip("*"), "=" in current))
            current = ""
        else:
            current += c
    return out


def _names(params):
    return [name for name, _ in _params(params)]


@pytest.mark.parametrize("name", sorted(TABLE))
def test_declared_component_shows_its_declaration(name):
    cls = _class(name)
    _, module, base, _, init, doc, _, _ = TABLE[name]
    assert cls.__module__ == module
    assert cls.__doc__ == doc and doc
    ops, options = _rows(name)
    if module != CONTRACTS and name not in ABSTRACT:
        assert list(inspect.signature(cls).parameters) == _names(init)
        if name not in NOT_CONSTRUCTED:
            _construct(cls, name)
    for op_name, params, _, op_doc, takes_options in ops.values():
        method = getattr(cls, op_name)
        assert method.__doc__ == op_doc and op_doc
        want = ["self"] + _names(params)
        if takes_options:
            want += [o[0] for o in options] + ["kwargs"]
        assert list(inspect.signature(method).parameters) == want, op_name


# A value of the wrong type for each declared option type; an option typed
# Any has none, nor a callable (its adapter checks it where it is used).
WRONG_VALUES = {"str": 1, "int": "1", "float": "1.5", "bool": "yes", "Dict": [1], "List": 1}


def _wrong_value(option_type):
    if option_type.startswith("Optional["):
        option_type = option_type[len("Optional["):-1]
    return WRONG_VALUES.get(option_type.split("[")[0])


def _with_options(name):
    return TABLE[name][1] != CONTRACTS and name not in NOT_CONSTRUCTED and _rows(name)[1]


@pytest.mark.parametrize("name", [n for n in sorted(TABLE) if _with_options(n)])
def test_a_wrong_typed_option_names_component_option_and_value(name):
    # Checked before anything else of the call, so the parameters may be
    # placeholders; a subclass reports its own name.
    ops, options = _rows(name)
    mine = _construct(type("Mine", (_class(name),), {}), name)
    for op_name, params, _, _, takes_options in ops.values():
        if not takes_options:
            continue
        required = [p for p, has_default in _params(params) if not has_default]
        for option, option_type, _, _ in options:
            wrong = _wrong_value(option_type)
            if wrong is None:
                continue
            with pytest.raises(InvalidConfigError) as info:
                getattr(mine, op_name)(*[None] * len(required), **{option: wrong})
            assert str(info.value).startswith(f"The option '{option}' must be ")
            assert str(info.value).endswith(f", got {wrong!r}."), (op_name, option)
            assert info.value.debug_info["component"] == "Mine"


def test_signatures_carry_defaults_and_keyword_only_options():
    from vorn_tessary.indexer.vector import VectorDBIndexer
    sig = inspect.signature(VectorDBIndexer.get_file_chunks)
    assert sig.parameters["page"].default == 0 and sig.parameters["size"].default == 20
    assert sig.parameters["db_engine"].kind is inspect.Parameter.KEYWORD_ONLY
    assert sig.parameters["db_engine"].default is inspect.Parameter.empty
    assert sig.parameters["batch_size"].default == 100
    assert inspect.signature(VectorDBIndexer).parameters["cache_size"].default == 128
    bound = inspect.signature(VectorDBIndexer().index_chunks)
    assert list(bound.parameters)[:1] == ["elements"]


def test_a_declared_operation_binds_arguments_as_python_does():
    echo = _testing.EchoComponent("> ")
    assert echo.echo("a") == "> a"
    assert echo.echo(text="a", times=3) == "> aaa"
    seen = []
    assert echo.echo("b", seen.append) == "> b" and seen == ["> b"]
    with pytest.raises(TypeError, match="missing required argument: 'text'"):
        echo.echo()
    with pytest.raises(TypeError, match="multiple values for argument 'text'"):
        echo.echo("a", text="b")
    with pytest.raises(TypeError, match="takes 3 positional arguments but 4 were given"):
        echo.echo("a", None, 1)
    with pytest.raises(TypeError, match="argument 'text' has the wrong type: 1"):
        echo.echo(1)
    # The constructor binds its declared parameters the same way.
    assert _testing.EchoComponent(prefix="< ").echo("a") == "< a"
    assert _testing.EchoComponent().echo("a") == "a"
    with pytest.raises(TypeError, match=r"EchoComponent.__init__\(\) argument 'prefix' has the wrong type"):
        _testing.EchoComponent(1)
    with pytest.raises(TypeError, match="unexpected keyword argument 'suffix'"):
        _testing.EchoComponent(suffix="x")


def test_subclass_names_itself_and_interrupts_reach_the_caller():
    class Mine(_testing.EchoComponent):
        pass

    with pytest.raises(InvalidConfigError) as info:
        Mine().echo("a", times="2")
    assert "times" in str(info.value) and "'2'" in str(info.value)
    assert info.value.debug_info["component"] == "Mine"

    def interrupt(_):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        Mine().echo("a", interrupt)


def test_a_data_class_is_made_and_compared_by_its_fields():
    from vorn_tessary._testing.example_family import Greeting
    ana = Greeting("Ana", times=2)
    assert (ana.name, ana.times, ana.punctuation) == ("Ana", 2, "!")
    assert repr(ana) == "Greeting(name='Ana', times=2, punctuation='!')"
    assert ana == Greeting("Ana", 2, "!") and ana != Greeting("Ana") and ana != ("Ana", 2, "!")
    ana.times = 3
    assert ana.times == 3
    with pytest.raises(AttributeError):
        ana.punctuation = "?"  # read-only
    assert str(inspect.signature(Greeting)) == "(name, times=1, punctuation='!')"
    for args, kwargs, message in [((), {}, "missing required argument: 'name'"),
                                  (("Ana", "2"), {}, r"Greeting.__init__\(\) argument 'times' has the wrong type"),
                                  (("Ana",), {"age": 3}, "unexpected keyword argument 'age'")]:
        with pytest.raises(TypeError, match=message):
            Greeting(*args, **kwargs)
    stub = _make_package().class_stub(TABLE, "Greeting", Greeting)
    assert "    def __init__(self, name: str, times: int = ..., punctuation: str = ...) -> None: ..." in stub
    assert "@times.setter" in stub and "@punctuation.setter" not in stub


def test_data_classes_take_keywords_convert_none_and_print_or_hash_as_declared():
    from vorn_core.schema import Chunk, Node
    from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import RouteAssessorConfig
    # Keyword-only fields; None for a field whose native member holds no
    # None is that member's initial value.
    node = Node(id="a", type=None, metadata=None)
    assert (node.type, node.metadata) == ("", {})
    assert str(inspect.signature(Node)) == "(*, id, type=None, metadata=None)"
    with pytest.raises(TypeError, match=r"Node.__init__\(\) takes 1 positional argument but 2 were given"):
        Node("a")
    # Printed by the fields VT_REPR names; compared by identity without VT_VALUE.
    assert repr(Node(id="a", type="T", metadata={"k": 1})) == "Node(id='a', type='T')"
    assert Node(id="a") != Node(id="a")
    # A value class of read-only fields hashes by them, as a frozen dataclass.
    assert hash(RouteAssessorConfig(3)) == hash((3, 2, 3))
    assert len({RouteAssessorConfig(), RouteAssessorConfig(5, 2, 3)}) == 1
    # A field the family gives accessors: the chunk's metadata is its tree.
    chunk = Chunk(content="t", metadata={"k": [1]}, id="c")
    chunk.metadata = {"k": 2}
    assert repr(chunk) == "Chunk(content='t', metadata={'k': 2}, id='c')"
    with pytest.raises(TypeError, match="Chunk metadata must be a dict"):
        Chunk(content="t", metadata=[1], id="c")
    stub = _make_package().class_stub(TABLE, "Node", Node)
    assert ("    def __init__(self, *, id: str, type: Optional[str] = ..., "
            "metadata: Optional[Dict[str, Any]] = ...)") in stub
    # An operation's keyword-only parameters.
    client = _class("UnoClient")("127.0.0.1", "9", "remote")
    with pytest.raises(TypeError, match="takes 1 positional argument but 2 were given"):
        client.convert("a.docx")


def test_native_code_calls_a_python_subclass_override():
    from vorn_tessary._testing.example_family import Greeter, Greeting

    class Polite(Greeter):
        def greet(self, greeting, **kwargs):
            return "Dear " + super().greet(greeting, **kwargs)

    class Quiet(Greeter):
        pass

    ana, bo = Greeting("Ana"), Greeting("Bo", 2)
    # greet_all is native: it reaches the override, options as keywords,
    # and super() reaches the native greet.
    assert Polite("Hi").greet_all([ana, bo], shout=True) == ["Dear HI, ANA!", "Dear HI, BO! HI, BO!"]
    assert Polite().greet(ana) == "Dear Hello, Ana!"
    assert Quiet().greet_all([ana]) == Greeter().greet_all([ana]) == ["Hello, Ana!"]

    class Interrupted(Greeter):
        def greet(self, greeting, **kwargs):
            raise KeyboardInterrupt

    class Wrong(Greeter):
        def greet(self, greeting, **kwargs):
            return 1

    with pytest.raises(KeyboardInterrupt):
        Interrupted().greet_all([ana])
    with pytest.raises(TypeError, match=r"Wrong.greet\(\) returned a value of the wrong type: 1"):
        Wrong().greet_all([ana])


def _make_package():
    import importlib.machinery
    import importlib.util
    import pathlib
    path = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "make-package"
    loader = importlib.machinery.SourceFileLoader("make_package", str(path))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("make_package", loader))
    loader.exec_module(module)
    return module


def test_a_declaration_makes_the_package_module_and_stub():
    # The test-only component has no hand-written package file: its module
    # and package, docstring and stub all come from its declaration.
    import vorn_tessary._testing as package
    from vorn_tessary._testing import EchoComponent
    from vorn_tessary._testing import echo_component
    assert EchoComponent is _testing.EchoComponent
    assert package.__doc__ == "Test-only components."
    assert package.__all__ == ["EchoComponent", "Greeter", "Greeting"]
    assert echo_component.__all__ == ["EchoComponent"]
    assert EchoComponent.__module__ == "vorn_tessary._testing.echo_component"
    assert EchoComponent.__doc__ == "Test-only component: echoes its input with a prefix."
    assert str(inspect.signature(EchoComponent.echo)) == (
        "(self, /, text, callback=None, *, times=1, **kwargs)")
    make_package = _make_package()
    assert make_package.class_stub(TABLE, "EchoComponent") == (
        'class EchoComponent:\n'
        '    """Test-only component: echoes its input with a prefix."""\n'
        '\n'
        "    def __init__(self, prefix: str = ...) -> None: ...\n"
        "    def echo(self, /, text: str, callback: Optional[Callable[[str], Any]] = ..., *, "
        "times: int = ..., **kwargs: Any) -> str:\n"
        '        """The prefix and the text, repeated; calls `callback` with the result first."""\n')


def test_hand_written_module_files_win_and_bound_classes_are_required(tmp_path):
    make_package = _make_package()
    table = dict(TABLE)
    source = tmp_path / "src"
    (source / "vorn_tessary" / "indexer" / "vector").mkdir(parents=True)
    (source / "vorn_tessary" / "indexer" / "vector" / "vector_db_indexer.py").write_text("")
    files = {str(p): text for p, text in make_package.package_files(table, _native, source).items()}
    assert "vorn_tessary/indexer/vector/vector_db_indexer.py" not in files
    assert files["vorn_tessary/indexer/vector/__init__.py"].endswith(
        "from vorn_tessary.indexer.vector.vector_db_indexer import VectorDBIndexer\n\n"
        "__all__ = ['VectorDBIndexer']\n")
    assert "vorn_tessary/loader/pdf/tabula_loader.py" in files
    # A declaration whose class no binding gives the declared module fails
    # the build instead of writing a module that cannot import.
    table["Unbound"] = ("Unbound", "vorn_tessary.loader.unbound", "none", "none", "", "x", [], [])
    with pytest.raises(SystemExit, match="no native class Unbound"):
        make_package.package_files(table, _native, source)


FUNCTIONS = _native.function_table()


def _module(name):
    if name.startswith("vorn_tessary._native."):  # a native submodule
        return getattr(_native, name.rsplit(".", 1)[1])
    return importlib.import_module(name)

CONSTANTS = _native.constant_table()


@pytest.mark.parametrize("row", FUNCTIONS, ids=[f"{r[0]}.{r[1]}" for r in FUNCTIONS])
def test_declared_function_shows_its_declaration(row):
    module, name, params, _, doc, home = row
    assert home is not None, f"{name} is declared but no binding file binds it"
    fn = getattr(_module(module), name)
    assert fn is getattr(_module(home), name)
    assert fn.__doc__ == doc and doc
    assert list(inspect.signature(fn).parameters) == _names(params)


def test_a_declared_function_binds_arguments_as_python_does(tmp_path):
    from vorn_tessary.utils.file_utils import create_full_path, save_file
    from vorn_tessary.utils.graph_namespace_utils import build_cypher_chunk_id_match
    assert create_full_path(tmp_path, filename="a", file_extension="json") == str(tmp_path / "a.json")
    save_file("x", filename=tmp_path / "b.txt")
    assert (tmp_path / "b.txt").read_text() == "x"
    # A declared default fills in; None reaches an Optional parameter.
    assert build_cypher_chunk_id_match("c", "ix")[1] == build_cypher_chunk_id_match("c", "ix", True)[1]
    for args, kwargs, message in [
            ((), {}, r"create_full_path\(\) missing required argument: 'dir_path'"),
            ((tmp_path, "a", "json", 1), {}, r"create_full_path\(\) takes 3 positional arguments but 4 were given"),
            ((tmp_path, "a"), {"filename": "b", "file_extension": "j"}, "multiple values for argument 'filename'"),
            ((tmp_path, 1, "json"), {}, r"create_full_path\(\) argument 'filename' has the wrong type: 1"),
            ((tmp_path, "a", "json"), {"mode": "w"}, "unexpected keyword argument 'mode'")]:
        with pytest.raises(TypeError, match=message):
            create_full_path(*args, **kwargs)


_PYTHON_TYPES = {"str": str, "int": int, "float": float, "bool": bool, "List": list, "Dict": dict,
                 "Tuple": tuple, "FrozenSet": frozenset, "Set": set}


@pytest.mark.parametrize("row", CONSTANTS, ids=[f"{r[0]}.{r[1]}" for r in CONSTANTS])
def test_declared_constant_has_its_declared_type(row):
    module, name, type_text, doc, home = row
    assert home is not None and doc, f"{name} is declared but no binding file sets it"
    value = getattr(_module(module), name)
    assert value is getattr(_module(home), name)
    expected = _PYTHON_TYPES.get(type_text.split("[")[0])
    assert expected is None or type(value) is expected, (name, type(value))


def test_generated_modules_and_stubs_carry_functions_and_constants():
    from vorn_tessary.parser.document import pdf_parser
    assert pdf_parser.__all__ == sorted(["CLASS_NAME_TO_STRUCTURE", "FOOTER_THRESHOLD_POSITION", "FOOTNOTE_POSITION_RATIO",
                                         "HEADER_THRESHOLD_POSITION", "PDFParser", "ROLE_TO_STRUCTURE"])
    make_package = _make_package()
    others = make_package.declared_names(FUNCTIONS, CONSTANTS)
    stub = make_package.module_stub(TABLE, "vorn_tessary.utils.graph_namespace_utils",
                                    others=others["vorn_tessary.utils.graph_namespace_utils"])
    assert ("def build_cypher_chunk_id_match(chunk_id: str, index_name: str, use_namespaced_id: bool = ...)"
            " -> Tuple[str, Dict[str, Any]]:\n") in stub
    stub = make_package.module_stub(TABLE, "vorn_tessary.parser.document.pdf_parser",
                                    others=others["vorn_tessary.parser.document.pdf_parser"])
    assert "\nFOOTNOTE_POSITION_RATIO: float\n" in stub and "class PDFParser:" in stub
    # A declared function no binding file binds fails the build.
    unbound = [("vorn_tessary.utils.nowhere", "lost", "", "None", "x", None)]
    with pytest.raises(SystemExit, match="the declared function lost of vorn_tessary.utils.nowhere is not bound"):
        make_package.package_files(TABLE, _native, make_package.pathlib.Path("/nonexistent"), functions=unbound)


def _declared_modules():
    return ({row[1] for row in TABLE.values()} | {row[0] for row in FUNCTIONS} | {row[0] for row in CONSTANTS})


def test_every_family_row_names_declared_modules_and_no_module_has_two_families():
    modules = _declared_modules()
    owners = {}
    for family, owned in _native.family_table():
        matched = {m for m in modules if (m.startswith(owned) if owned.endswith(".") else m == owned)}
        assert matched, f"the family {family} names {owned}, which declares nothing"
        for m in matched:
            owners.setdefault(m, set()).add(family)
    assert {m: f for m, f in owners.items() if len(f) > 1} == {}


def test_an_option_group_gives_each_of_its_classes_the_same_options():
    groups = _native.option_group_table()
    assert {"source", "mupdf_page", "table_merge"} <= set(groups)
    for group, classes in groups.items():
        # Every class of the group declares its options, alike.
        assert set.intersection(*[set(TABLE[c][6]) for c in classes]), group
    assert ("original_source", "Optional[str]", "None",
            "Recorded as the elements' source instead of the path or URL.") in TABLE["TabulaLoader"][6]
    assert "original_source" in inspect.signature(_class("TabulaLoader").load).parameters
