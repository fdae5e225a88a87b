"""The type stubs and py.typed marker: mypy's stubtest holds them against the
module, and mypy reads code that uses the package through them."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import zeb_package as zp

pytest.importorskip("mypy")
HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = pathlib.Path(zp.__file__).resolve().parent


def mypy(*arguments):
    # The package is found where it was imported from, as a typed package (py.typed).
    environment = dict(os.environ, MYPYPATH=str(PACKAGE.parent))
    return subprocess.run([sys.executable, "-m", "mypy", "--cache-dir=/dev/null", "--no-color-output",
                           "--hide-error-context", *arguments], capture_output=True, text=True, cwd=HERE,
                          env=environment)


def test_the_package_is_typed():
    assert (PACKAGE / "py.typed").exists()
    assert (PACKAGE / "__init__.pyi").exists()


def test_the_stubs_match_the_module():
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--concise", "zeb_package"],
                            capture_output=True, text=True)
    # pybind11 makes every class with its own metaclass, which a stub cannot
    # name, and gives a class without a constructor an __init__ that raises.
    unconstructible = {name for name, cls in vars(zp).items() if isinstance(cls, type)
                       and "No constructor defined" in (cls.__init__.__doc__ or "") + _init_error(cls)}
    problems = []
    for line in result.stdout.splitlines():
        if not line.startswith("zeb_package."):
            continue
        if line.endswith("metaclass differs"):
            continue
        found = re.match(r"zeb_package\.(\w+)\.__init__ is inconsistent, stub does not have \*args", line)
        if found and found.group(1) in unconstructible:
            continue
        # Sequence's own index(), which the view lists take, and typeshed's
        # stub of it disagree on `stop`.
        if re.match(r'zeb_package\.\w+ListView\.index is inconsistent, runtime argument "stop" has a default value '
                    r'of type None', line):
            continue
        problems.append(line)
    assert problems == []
    assert result.returncode == 0 or result.stdout.startswith("zeb_package."), result.stderr  # it ran


def _init_error(cls):
    try:
        cls()
    except TypeError as error:
        return str(error)
    except Exception:  # noqa: BLE001 - a constructor exists
        return ""
    return ""


def test_mypy_strict_accepts_typical_uses():
    result = mypy("--strict", "typing_checks/uses.py")
    assert result.returncode == 0, result.stdout + result.stderr
    # The stubs themselves, as an installed package's are read: a bare generic
    # (a `list` without its element type) passes above but not there.
    result = mypy("--strict", str(PACKAGE / "__init__.pyi"))
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_finds_the_mistakes_and_nothing_else():
    result = mypy("typing_checks/mistakes.py")
    source = (HERE / "typing_checks" / "mistakes.py").read_text().splitlines()
    expected = {number for number, line in enumerate(source, 1) if line.endswith("# error")}
    reported = {int(found.group(1)) for found in re.finditer(r"^typing_checks/mistakes\.py:(\d+): error", result.stdout, re.M)}
    assert reported == expected, result.stdout
