"""The checker of the documents' shell examples catches a document that is
wrong: run on a copy of docs/commands.md with one line changed, it fails and
names the line; on the copy as it is, it passes. With the installed zebpkg
(ZEBPKG) and Python module (PYTHONPATH)."""
import os
import pathlib
import subprocess
import sys

import pytest

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(HERE))
import tour_check  # noqa: E402  (beside this file)

GUIDE = "docs/commands.md"
SEGMENTS = "             0     0  0x0004c000          8          4          4  0x5"
VALIDATE = "$ zebpkg validate *.zpkg                        # FILE: ok or FILE: MESSAGE; 1 if any fails  # exit 1"
SCHEMA = "$ zebpkg schema                                 # where the schemas are, for `capnp convert binary:text`"

# (what the copy changes: a line of the guide and what it becomes, or none; what the checker says)
CASES = [
    (None, None),
    (("compiler version: 0.1.0", "compiler version: 0.1.9"), "printed no line that begins: compiler version: 0.1.9"),
    ((SEGMENTS, SEGMENTS.replace("0x5", "0x7")), "printed no line that begins: " + SEGMENTS[4:].replace("0x5", "0x7")),
    # a middle part of a line left out with "...", the part after it wrong
    (("segments  ...  slices", "segments  ...  bindings"), "printed no line that begins: tile  used_bytes"),
    # the output shown in another order than printed
    (("    app.zpkg: ok\n    bad.zpkg: malformed message: message ends prematurely\n",
      "    bad.zpkg: malformed message: message ends prematurely\n    app.zpkg: ok\n"),
     "printed no line that begins: app.zpkg: ok"),
    ((VALIDATE, VALIDATE.removesuffix("  # exit 1")), "exit 1, not 0"),
    ((SCHEMA, SCHEMA + "  # exit 1"), "exit 0, not 1"),
    (("$ zebpkg info --sizes app.zpkg", "$ zebpkg info --sizes app2.zpkg"), "exit 1, not 0: zebpkg: error: app2.zpkg"),
]


def run_checker(source):
    zebpkg = pathlib.Path(os.environ["ZEBPKG"])
    return subprocess.run([sys.executable, str(HERE / "tour_check.py"), str(source), str(zebpkg.parents[1]),
                           os.environ["PYTHONPATH"], GUIDE], capture_output=True, text=True, timeout=600)


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg is not installed")
@pytest.mark.parametrize("change, said", CASES)
def test_a_guide_with_a_line_changed_fails(tmp_path, change, said):
    text = (SOURCE / GUIDE).read_text()
    if change is not None:
        before, after = change
        assert text.count(before) == 1, before
        text = text.replace(before, after)
    (tmp_path / "docs").mkdir()
    (tmp_path / GUIDE).write_text(text)
    checked = run_checker(tmp_path)
    if change is None:
        assert (checked.returncode, checked.stderr) == (0, "") and f"{GUIDE} (14 commands): ok" in checked.stdout
    else:
        assert checked.returncode == 1 and "ok" not in checked.stdout, checked.stdout
        assert said in checked.stderr, checked.stderr


# (a document's text, the commands it gives with the lines shown under each)
EXAMPLES = [
    # an indented comment right under a command continues it; output after it is shown output
    ("    $ a   # one\n              # two\n    out\n            # not a comment now\n",
     [("a   # one", ["out", "        # not a comment now"])]),
    # prose ends what is shown; a blank line does not
    ("    $ a\n    one\n\n    two\nprose\n    three\n    $ b\n", [("a", ["one", "two"]), ("b", [])]),
]


@pytest.mark.parametrize("text, steps", EXAMPLES)
def test_a_document_gives_its_commands_and_their_output(text, steps):
    assert tour_check.examples(text) == steps


@pytest.mark.parametrize("command, status", [
    ("zebpkg diff a b  # exit 1", 1),
    ("zebpkg gate   # 1 if any fails  # exit 2", 2),
    ("zebpkg validate app.zpkg   # FILE: ok, or what is wrong (exit 1)", 0),  # a description, not the mark
    ("zebpkg diff a b   # exit 0 equal, 1 different", 0),
    ("zebpkg sample -o app.zpkg", 0),
])
def test_only_a_trailing_exit_comment_allows_a_failure(command, status):
    assert tour_check.expected_exit(command) == status


@pytest.mark.parametrize("printed, shown, begins", [
    ("tile  used  free  slices", "tile  used ...", True),
    ("tile  used  free  slices", "tile  ...  slices", True),
    ("tile  used  free  slices", "tile  ...  bindings", False),
    ("tile  used  free  slices", "tile  ...  slices  ...  free", False),  # parts in their order
    ("tile  used", "used ...", False),  # a line's first part begins it
])
def test_dots_stand_for_text_left_out(printed, shown, begins):
    assert tour_check.begins(printed, shown) == begins


def test_what_is_not_run_is_said_and_must_be_in_its_document(tmp_path, capsys):
    fleet = next(iter(tour_check.NOT_RUN["docs/fleets.md"]))
    assert tour_check.not_run_reason("docs/fleets.md", fleet, os.environ["PATH"]).startswith("needs the scheduler")
    assert tour_check.not_run_reason("docs/commands.md", fleet, os.environ["PATH"]) is None
    pprof = "go tool pprof -top run.pb.gz"
    assert tour_check.not_run_reason("docs/reading-a-run.md", pprof, str(tmp_path)) == "Go is not installed"
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "fleets.md").write_text(f"    $ {fleet}\n    $ true\n")
    assert tour_check.check(tmp_path, "docs/fleets.md", dict(os.environ)) == []
    assert capsys.readouterr().out.startswith(f"docs/fleets.md: not run: $ {fleet}: needs the scheduler")
    (tmp_path / "docs" / "fleets.md").write_text("    $ true\n")
    assert tour_check.check(tmp_path, "docs/fleets.md", dict(os.environ)) == [
        f"docs/fleets.md: not run, but not in the document either: $ {fleet}"]
