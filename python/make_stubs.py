"""Writes the type stubs of zeb_package (its __init__.pyi) from the built module.

Run at build time, so that the stubs cannot drift from the module. What the
module says of itself is the source: the records' and view items' attribute
types (their __annotations__), the records' keyword signatures (their
__signature__), what a sequence class holds (its _element_type), and the
signatures pybind11 writes at the top of every docstring (read with mypy's
own parser of them).

    PYTHONPATH=<build>/python python3 -P make_stubs.py <build>/python/zeb_package/__init__.pyi
"""

import os
import re
import sys
import tempfile

from mypy.stubdoc import infer_sig_from_docstring

from zeb_package import _native

HEADER = '''\
# Type stubs of zeb_package, made from the built module by make_stubs.py.
import os
from typing import Any, ClassVar, Iterable, Iterator, MutableSequence, Sequence, overload

__version__: str

'''

# pybind11's names for what a docstring's types are, as Python spells them.
DOC_TYPES = {
    "handle": "object",
    "args": "Any",
    "kwargs": "Any",
    "buffer": "Any",
    "iterable": "Iterable[Any]",
    "iterator": "Iterator[Any]",
    "function": "Any",
    "numpy.ndarray": "Any",
    "dict": "dict[str, Any]",
    "list": "list[Any]",
}

# Parameters pybind11 can only call `object`, as their conversions take them.
PARAMETER_TYPES = {
    ("source", "object"): "str | os.PathLike[str] | bytes | bytearray | memoryview",
    ("path", "object"): "str | os.PathLike[str]",
    ("path", "os.PathLike"): "str | os.PathLike[str]",
    ("ends", "object"): "Iterable[int]",
}


def spell(doc_type):
    """A type from a docstring, without the package's prefix."""
    doc_type = doc_type.replace("zeb_package._native.", "").replace("zeb_package.", "")
    doc_type = re.sub(r"\bList\[", "list[", doc_type)
    doc_type = re.sub(r"\bDict\[", "dict[", doc_type)
    doc_type = re.sub(r"\bTuple\[", "tuple[", doc_type)
    doc_type = re.sub(r"\bOptional\[(\w+)\]", r"\1 | None", doc_type)
    # A bare dict inside another type is spelled as on its own.
    if doc_type not in DOC_TYPES:
        doc_type = re.sub(r"\bdict\b(?!\[)", DOC_TYPES["dict"], doc_type)
    return DOC_TYPES.get(doc_type, doc_type)


KEYWORDS_ONLY = "__keywords_only__"


def signatures(name, function):
    """(parameters, return type) for each overload the docstring lists."""
    doc = getattr(function, "__doc__", None) or ""
    if doc.startswith("("):  # a property's getter: its signature has no name
        doc = name + doc
    # mypy's parser stops at a bare `*`: it stands in as a named parameter.
    doc = doc.replace(", *, ", f", {KEYWORDS_ONLY}: Any, ")
    found = infer_sig_from_docstring(doc, name) or []
    if "Overloaded function." in doc:  # pybind11's header line is no overload
        found = [sig for sig in found if [arg.name for arg in sig.args] != ["*args", "**kwargs"]]
    else:  # the first line; the text below may quote a call
        found = found[:1]
    result = []
    for sig in found:
        parameters = []
        for arg in sig.args:
            if arg.name == KEYWORDS_ONLY:
                parameters.append("*")
                continue
            if arg.name.startswith("*"):
                parameters.append(arg.name + ": Any")
                continue
            text = arg.name
            if arg.type:
                text += ": " + PARAMETER_TYPES.get((arg.name, arg.type), spell(arg.type))
            if arg.default:
                text += " = ..."
            parameters.append(text)
        result.append((parameters, spell(sig.ret_type or "Any")))
    return result


def methods(cls, skip):
    """The stub lines of the methods the class defines itself."""
    lines = []
    for name, member in sorted(vars(cls).items()):
        if name in skip or (name.startswith("_") and not name.startswith("__")):
            continue
        static = isinstance(member, staticmethod)
        function = member.__func__ if static else member
        if not callable(function) or isinstance(member, (property, type)):
            continue
        if name in ("__init__", "__repr__", "__hash__", "__getstate__", "__setstate__", "__new__"):
            continue
        if name in ("__eq__", "__ne__"):  # as object's: any other value compares
            lines.append(f"    def {name}(self, other: object) -> bool: ...")
            continue
        overloads = signatures(name, function)
        for parameters, returns in overloads:
            if not static and parameters and parameters[0].startswith("self"):
                parameters[0] = "self"
            if name == "__exit__":
                returns = "None"  # exceptions pass through
            if len(overloads) > 1:
                lines.append("    @overload")
            if static:
                lines.append("    @staticmethod")
            lines.append(f"    def {name}({', '.join(parameters)}) -> {returns}: ...")
    return lines


def spelled(annotation):
    """An annotation's type as the stubs spell it."""
    if isinstance(annotation, type):
        return annotation.__name__
    return re.sub(r"\b(typing|collections\.abc|zeb_package)\.", "", repr(annotation))


def properties(cls):
    """The stub lines of the class's attributes: annotated, or typed by their getters."""
    lines = []
    annotations = vars(cls).get("__annotations__", {})
    for name, member in vars(cls).items():
        if not isinstance(member, property):
            continue
        if name in annotations:
            value_type = spelled(annotations[name])
        else:
            found = signatures(name, member.fget)
            value_type = found[0][1] if found else "Any"
        if member.fset is None:
            lines += ["    @property", f"    def {name}(self) -> {value_type}: ..."]
        else:
            lines.append(f"    {name}: {value_type}")
    return lines


def record_init(cls):
    parameters = ["self", "*"]
    for parameter in cls.__signature__.parameters.values():
        parameters.append(f"{parameter.name}: {spelled(parameter.annotation)} = ...")
    return [f"    def __init__({', '.join(parameters)}) -> None: ..."]


def sequence_class(name, cls):
    element = cls._element_type
    if "__next__" in vars(cls):
        return [f"class {name}(Iterator[{element}]):",
                f"    def __iter__(self) -> {name}: ...",
                f"    def __next__(self) -> {element}: ..."]
    if "__setitem__" in vars(cls):
        return [f"class {name}(MutableSequence[{element}]):",
                "    def __len__(self) -> int: ...",
                "    @overload",
                f"    def __getitem__(self, index: int) -> {element}: ...",
                "    @overload",
                f"    def __getitem__(self, index: slice) -> list[{element}]: ...",
                "    @overload",
                f"    def __setitem__(self, index: int, value: {element}) -> None: ...",
                "    @overload",
                f"    def __setitem__(self, index: slice, value: Iterable[{element}]) -> None: ...",
                "    @overload",
                "    def __delitem__(self, index: int) -> None: ...",
                "    @overload",
                "    def __delitem__(self, index: slice) -> None: ...",
                f"    def insert(self, index: int, value: {element}) -> None: ...",
                "    def __eq__(self, other: object) -> bool: ...",
                "    __hash__: ClassVar[None]  # type: ignore[assignment]"]
    return [f"class {name}(Sequence[{element}]):",
            "    def __len__(self) -> int: ...",
            "    @overload",
            f"    def __getitem__(self, index: int) -> {element}: ...",
            "    @overload",
            f"    def __getitem__(self, index: slice) -> list[{element}]: ..."]


def enum_class(name, cls):
    lines = [f"class {name}:"]
    lines += [f"    {member}: ClassVar[{name}]" for member in cls.__members__]
    lines.append(f"    __members__: ClassVar[dict[str, {name}]]")
    lines += ["    def __init__(self, value: int) -> None: ...",
              "    @property",
              "    def name(self) -> str: ...",
              "    @property",
              "    def value(self) -> int: ...",
              "    def __int__(self) -> int: ...",
              "    def __index__(self) -> int: ...",
              "    def __eq__(self, other: object) -> bool: ...",
              "    def __hash__(self) -> int: ..."]
    return lines


def class_stub(name, cls):
    if issubclass(cls, BaseException):
        bases = ", ".join(base.__name__ for base in cls.__bases__)
        attributes = [f"    {attribute}: {spelled(value)}"
                      for attribute, value in vars(cls).get("__annotations__", {}).items()]
        return [f"class {name}({bases}):"] + (attributes or ["    ..."])
    if hasattr(cls, "__members__"):
        return enum_class(name, cls)
    if hasattr(cls, "_element_type"):
        return sequence_class(name, cls)
    lines = [f"class {name}:"]
    if cls.__doc__:
        lines.append(f"    {cls.__doc__.strip()!r}")
    lines += properties(cls)
    skip = set()
    if "__signature__" in vars(cls):
        lines += record_init(cls)
        lines.append("    __signature__: ClassVar[Any]")
        lines.append("    __hash__: ClassVar[None]  # type: ignore[assignment]")
        lines += [f"    def __copy__(self) -> {name}: ...",
                  f"    def __deepcopy__(self, memo: object) -> {name}: ..."]
        skip |= {"__copy__", "__deepcopy__"}
    elif vars(cls).get("__hash__", 0) is None:
        lines.append("    __hash__: ClassVar[None]  # type: ignore[assignment]")
    lines += methods(cls, skip)
    if len(lines) == 1:
        lines.append("    ...")
    return lines


def main(out_path):
    text = HEADER
    for name, value in sorted(vars(_native).items()):
        if name.startswith("_"):
            continue
        if isinstance(value, type):
            text += "\n".join(class_stub(name, value)) + "\n\n"
    for name, value in sorted(vars(_native).items()):
        if callable(value) and not isinstance(value, type) and not name.startswith("_"):
            for parameters, returns in signatures(name, value):
                text += f"def {name}({', '.join(parameters)}) -> {returns}: ...\n"
    # Written whole, or not at all.
    directory = os.path.dirname(os.path.abspath(out_path))
    with tempfile.NamedTemporaryFile("w", dir=directory, delete=False, suffix=".tmp") as out:
        out.write(text)
    os.chmod(out.name, 0o644)  # a temporary file is private; stubs are not
    os.replace(out.name, out_path)


if __name__ == "__main__":
    main(sys.argv[1])
