"""The contract of every declared component (python/bind/components.inc):
it sits at its declared module, constructs with its defaults, and `help()`
and `inspect.signature` show its declared parameters and docs."""
import importlib
import inspect

import pytest

from vorn_datastore.graph import SqliteGraphCapability
from vorn_tessary import _native
from vorn_tessary._native import _testing
from vorn_tessary.exceptions import InvalidConfigError

TABLE = {row[0]: row for row in _native.component_table()}
# What a component needs beyond its defaults to construct.
REQUIRED = {"GraphIndexer": lambda: (SqliteGraphCapability(), "ix"),
            "IDRegulationComplianceDataGenerator": lambda: ("model",),
            "MediaFilterParser": lambda: (["image/png"], [])}
# Where the native bases live: contracts only, not constructed.
CONTRACTS = "vorn_tessary._native.contracts"


def _class(name):
    module = TABLE[name][1]
    if module.startswith("vorn_tessary._native."):  # a native base or a test-only component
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


def _names(params):
    """The parameter names of a declared parameter list."""
    names, depth, current = [], 0, ""
    for c in params + ",":
        depth += (c == "[") - (c == "]")
        if c == "," and depth == 0:
            if current.strip():
                names.append(current.split("=")[0].split(":")[0].strip())
            current = ""
        else:
            current += c
    return names


@pytest.mark.parametrize("name", sorted(TABLE))
def test_declared_component_shows_its_declaration(name):
    cls = _class(name)
    _, module, base, _, init, doc, _, _ = TABLE[name]
    assert cls.__module__ == module
    assert cls.__doc__ == doc and doc
    ops, options = _rows(name)
    if module != CONTRACTS:
        assert list(inspect.signature(cls).parameters) == _names(init)
        cls(*REQUIRED.get(name, tuple)())
    for op_name, params, _, op_doc, takes_options in ops.values():
        method = getattr(cls, op_name)
        assert method.__doc__ == op_doc and op_doc
        want = ["self"] + _names(params)
        if takes_options:
            want += [o[0] for o in options] + ["kwargs"]
        assert list(inspect.signature(method).parameters) == want, op_name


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


def test_a_declared_component_has_its_stub():
    import importlib.machinery
    import importlib.util
    import pathlib
    path = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "make-stubs"
    loader = importlib.machinery.SourceFileLoader("make_stubs", str(path))
    make_stubs = importlib.util.module_from_spec(importlib.util.spec_from_loader("make_stubs", loader))
    loader.exec_module(make_stubs)
    assert make_stubs.class_stub(TABLE, "EchoComponent") == (
        'class EchoComponent:\n'
        '    """Test-only component: echoes its input with a prefix."""\n'
        '\n'
        "    def __init__(self, prefix: str = ...) -> None: ...\n"
        "    def echo(self, /, text: str, callback: Optional[Callable[[str], Any]] = ..., *, "
        "times: int = ..., **kwargs: Any) -> str:\n"
        '        """The prefix and the text, repeated; calls `callback` with the result first."""\n')
