"""Application packages and profile reports for the zeb40 many-tile processor."""

from collections.abc import Iterator as _Iterator, MutableSequence as _MutableSequence, Sequence as _Sequence

from ._native import *  # noqa: F401,F403
from ._native import __version__  # noqa: F401
from . import _native


def _complete_sequences() -> None:
    """Makes the sequence classes the collections' abstract classes say they are
    (their stubs derive from them): registered, with the mixin methods they lack."""
    for cls in vars(_native).values():
        if not isinstance(cls, type) or not hasattr(cls, "_element_type"):
            continue
        if "__next__" in vars(cls):
            _Iterator.register(cls)
            continue
        abstract = _MutableSequence if "__setitem__" in vars(cls) else _Sequence
        for name in ("__contains__", "__iter__", "__reversed__", "index", "count", "append", "extend", "pop",
                     "remove", "reverse", "__iadd__", "clear"):
            if hasattr(abstract, name) and name not in vars(cls):
                setattr(cls, name, getattr(abstract, name))
        abstract.register(cls)


_complete_sequences()
