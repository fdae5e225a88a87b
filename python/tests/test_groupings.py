"""The groupings, listed once in the library: the module gives them, the
fleet takes them, and every completion file offers them in their order."""

import pathlib
import re

import zeb_package as zp
from zeb_package import groupings

ROOT = pathlib.Path(__file__).resolve().parents[2]
COMPLETIONS = [ROOT / "tools" / "zebpkg" / "completion" / name for name in ("_zebpkg", "zebpkg.bash", "zebpkg.fish")]
COMPLETIONS += [ROOT / "python" / "completion" / name for name in ("_zebpkg-fleet", "zebpkg-fleet.bash",
                                                                  "zebpkg-fleet.fish")]
# profile diff and report --by group by barrier and path besides.
DIFF_ONLY = ["barrier", "path"]


def test_the_module_gives_the_librarys_groupings():
    assert zp.grouping_names() == ["kind", "tile", "operation", "kernel", "phase", "epoch"]
    assert groupings.GROUPINGS == tuple(zp.grouping_names())


def test_every_completion_offers_the_groupings_in_their_order():
    words = "|".join(zp.grouping_names() + DIFF_ONLY)
    # A run of three or more such words with "operation" among them is a list of groupings (pprof's --labels
    # list tile, kind, phase and epoch, but no operation).
    runs = re.compile(rf"\b(?:{words})(?: (?:{words})){{2,}}\b")
    for path in COMPLETIONS:
        lists = [m.group(0).split() for m in runs.finditer(path.read_text())]
        lists = [found for found in lists if "operation" in found]
        assert lists, path
        for found in lists:
            assert found in (zp.grouping_names(), zp.grouping_names() + DIFF_ONLY), (path, found)
