"""fuzz/unreached_check.py against a small replay: lines the seeds leave
unreached pass only when the list names them, and a listed line that the
campaign reached is named in a note."""
import json
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
SCRIPT = os.path.join(ROOT, "fuzz", "unreached_check.py")

# zeb::package::read_one(), spanning lines 10 to 20 of src/a.cpp
FUNCTION = {"name": "_ZN3zeb7package8read_oneEv", "filenames": [os.path.join(ROOT, "src/a.cpp")],
            "regions": [[10, 1, 20, 2, 0, 0, 0, 0]]}
LISTED = "src/a.cpp | zeb::package::read_one | return oom(); | an allocation failure\n"


def uncovered(*lines):
    return "".join(f"src/a.cpp:   {line}|      0|  {text}\n" for line, text in lines)


@pytest.mark.parametrize("seeds, campaign, code, printed, not_printed", [
    # A listed line: passes; the campaign left it too, so no note.
    ([(12, "return oom();")], [(12, "return oom();")], 0, ["every unreached line is named"], ["note"]),
    # A listed line the campaign reached: passes, with a note.
    ([(12, "return oom();")], [], 0, ["note: the campaign reached src/a.cpp:12", "a seed should reach it"], []),
    # A line no entry names fails the run, whatever the campaign did.
    ([(12, "return oom();"), (14, "return x;")], [(12, "return oom();")], 1,
     ["src/a.cpp:14 | zeb::package::read_one | return x;"], []),
    # No campaign given: the seeds' lines alone, no note about the campaign.
    ([(12, "return oom();")], None, 0, ["every unreached line is named"], ["campaign"]),
])
def test_seeds_against_the_list(tmp_path, seeds, campaign, code, printed, not_printed):
    (tmp_path / "seeds.txt").write_text(uncovered(*seeds))
    (tmp_path / "export.json").write_text(json.dumps({"data": [{"functions": [FUNCTION]}]}))
    (tmp_path / "list.txt").write_text(LISTED)
    args = [sys.executable, SCRIPT, str(tmp_path / "seeds.txt"), str(tmp_path / "export.json"),
            str(tmp_path / "list.txt")]
    if campaign is not None:
        (tmp_path / "campaign.txt").write_text(uncovered(*campaign))
        args += ["--campaign", str(tmp_path / "campaign.txt")]
    result = subprocess.run(args, capture_output=True, text=True)
    assert result.returncode == code, result.stdout + result.stderr
    for text in printed:
        assert text in result.stdout
    for text in not_printed:
        assert text not in result.stdout
