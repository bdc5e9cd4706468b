"""Python classes of the native coded errors, made from the native table."""
import importlib
from typing import Dict, Optional

from vorn_tessary import _native

_CLASSES: Dict[str, type] = {}
_TABLE = {row[0]: row for row in _native.error_table()}
_BUILTINS = {"none": None, "ImportError": ImportError, "FileNotFoundError": FileNotFoundError,
             "TypeError": TypeError, "ValueError": ValueError, "KeyError": KeyError}


def register(cls: type) -> type:
    """Makes `cls` the Python class of the native error of the same name."""
    _CLASSES[cls.__name__] = cls
    return cls


def declare(namespace: dict, module: str) -> list:
    """Creates the classes the native table places in `module` inside
    `namespace` (a module's globals) and returns their names."""
    names = []
    for name, parent, code, builtin, row_module, message in _native.error_table():
        if row_module != module:
            continue
        parent_cls = namespace.get(parent) or class_for(parent)
        bases = (parent_cls,) if _BUILTINS[builtin] is None else (parent_cls, _BUILTINS[builtin])
        body = {
            "__module__": module,
            "__doc__": message,
            "code": code,
            "default_message": message,
        }
        if builtin == "KeyError":
            # KeyError's own form is the quoted key; a coded error reads as its message.
            body["__str__"] = BaseException.__str__
        cls = type(name, bases, body)
        namespace[name] = register(cls)
        names.append(name)
    return names


_FOREIGN: Dict[tuple, type] = {}


def class_for(name: str, module: Optional[str] = None) -> type:
    """The Python class of a native error, importing its module on demand."""
    cls = _CLASSES.get(name)
    if cls is None:
        row = _TABLE.get(name)
        module = row[4] if row else module
        found = None
        if module:
            try:
                found = importlib.import_module(module)
            except ModuleNotFoundError:
                if row:
                    raise
        cls = _CLASSES.get(name)
        if cls is None and row is None and module:
            # A client library's error (a database driver's): its own class
            # when that library is installed, else a plain one keeping its
            # name and module, which is what callers classify it by.
            cls = getattr(found, name, None)
            if not (isinstance(cls, type) and issubclass(cls, Exception)):
                key = (module, name)
                if key not in _FOREIGN:
                    _FOREIGN[key] = type(name, (Exception,), {"__module__": module})
                cls = _FOREIGN[key]
    if cls is None:
        raise LookupError(f"no Python class for the native error {name}")
    return cls


def from_native(name: str, module: Optional[str], message: str, debug_info: dict,
                attributes: dict) -> BaseException:
    """The Python instance standing for a native error."""
    cls = class_for(name, module)
    inst = cls.__new__(cls, message)
    BaseException.__init__(inst, message)
    inst.message = message
    inst.debug_info = debug_info
    for key, value in attributes.items():
        setattr(inst, key, value)
    return inst
