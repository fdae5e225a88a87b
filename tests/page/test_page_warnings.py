"""A page says what the command line says: every warning zebpkg prints on
standard error for an input is on the page of that input, in the same
words, near its top (and printed once); and the busiest tiles are those
that worked, not those that idled."""
import pytest

import zeb_package as zp
from conftest import K, layered_run
from page_parts import Page, zebpkg

PREFIX = "zebpkg: warning: "


def warnings_of(done):
    """The warnings a run of zebpkg printed, without their prefix."""
    lines = done.stderr.splitlines()
    assert all(line.startswith(PREFIX) for line in lines), done.stderr
    return [line[len(PREFIX):] for line in lines]


def report_page(tmp_path, *args, status=0):
    """The page and the warnings `zebpkg report` printed while making it."""
    out = tmp_path / "page.html"
    done = zebpkg("report", *args, "-o", out, check=False)
    assert done.returncode == status, done.stderr
    return Page(out.read_text(encoding="utf-8")), warnings_of(done)


def write_report(path, tiles, clock_hz=1):
    """A report of tiles given as {tile: [(kind, start, end), ...]}."""
    zp.ProfileReport(clock_hz=clock_hz, tiles=[
        zp.TileProfile(physical_tile=t, samples=[
            zp.CycleSample(step=zp.ProfileStep(local_index=i, operation="op", kind=kind, kernel="k"),
                           start_cycle=start, end_cycle=end) for i, (kind, start, end) in enumerate(samples)])
        for t, samples in tiles.items()]).write_file(str(path))
    return path


def odd_samples(tmp_path):
    # the second starts before the first (read as the counter wrapping); the third before the second's end
    return write_report(tmp_path / "odd.zprof", {0: [(K.Compute, 100, 200), (K.Compute, 50, 60),
                                                     (K.Compute, 55, 70)]})


def early_barriers(tmp_path):
    # each tile passes its barriers long before the other arrives: none held a tile back
    return write_report(tmp_path / "early.zprof", {
        t: [(K.Synchronization, at + 500 * t, at + 500 * t + 10) for at in (100, 200, 300)] for t in range(2)})


# What the command line says of each input, and by which commands.
CASES = [
    (odd_samples, [("profile", "summary")], ["before the previous sample's start",
                                             "before the previous sample's end"]),
    (early_barriers, [("profile", "barriers")], ["before the previous one released"]),
]


@pytest.mark.parametrize("make, commands, words", CASES, ids=["odd samples", "early barriers"])
def test_a_runs_page_carries_the_command_lines_warnings(tmp_path, make, commands, words):
    report = make(tmp_path)
    said = []
    for command in commands:
        said += warnings_of(zebpkg(*command, report))
    assert all(any(w in line for line in said) for w in words), said
    page, printed = report_page(tmp_path, report)
    assert page.warnings is not None, "no warnings box"
    for line in said:
        assert line in page.warnings, (line, page.warnings)
    # Printed once each, as the page lists them; -q silences standard error, not the page.
    assert printed == page.warnings
    assert len(set(printed)) == len(printed), printed
    quiet = tmp_path / "quiet.html"
    done = zebpkg("-q", "report", report, "-o", quiet)
    assert done.stderr == ""
    assert Page(quiet.read_text(encoding="utf-8")).warnings == page.warnings


def test_a_comparison_page_carries_both_runs_warnings_and_the_clocks(tmp_path, baseline):
    odd = odd_samples(tmp_path)
    faster = layered_run(tmp_path / "faster.zprof", slow=1.0)
    zp_report = zp.ProfileReport.read_file(str(faster))
    zp_report.clock_hz = 2_000_000_000
    zp_report.write_file(str(faster))
    cases = [
        ((odd, "--baseline", baseline), ("profile", "diff", baseline, odd)),
        ((baseline, "--baseline", odd, "--by", "kind"), ("profile", "diff", odd, baseline, "--by", "kind")),
        ((faster, "--baseline", baseline), ("profile", "diff", baseline, faster)),
    ]
    for args, command in cases:
        said = warnings_of(zebpkg(*command, check=False))
        assert said, command
        page, printed = report_page(tmp_path, *args)
        assert page.warnings == printed, args
        for line in said:
            assert line in page.warnings, (args, line, page.warnings)
    assert any(": ran at 2000000000 Hz, " in line for line in page.warnings), page.warnings


def test_pages_without_warnings_have_no_box(tmp_path, run, baseline, package):
    for args in ((run,), (package,), (run, "--baseline", baseline)):
        page, printed = report_page(tmp_path, *args, status=0)
        assert printed == [] and page.warnings is None, args


def test_warnings_stay_text(tmp_path):
    path = odd_samples(tmp_path).rename(tmp_path / "<b odd>.zprof")
    out = tmp_path / "page.html"
    zebpkg("report", path, "-o", out)
    text = out.read_text(encoding="utf-8")
    assert "<b odd>" not in text
    assert all(line.startswith(f"{path}: ") for line in Page(text).warnings)


def test_the_busiest_tiles_are_those_that_worked(tmp_path):
    # tile 0 idles longest (most cycles in samples, none of work); tile 2 works most, partly idle
    path = write_report(tmp_path / "idle.zprof", {
        0: [(K.Idle, 0, 5000)],
        1: [(K.Compute, 0, 1000), (K.Exchange, 1000, 1500)],
        2: [(K.Compute, 0, 2000), (K.Idle, 2000, 2500), (K.Synchronization, 2500, 2600)],
        3: [],  # no samples: no row, as in profile summary --by tile
    })
    page, _ = report_page(tmp_path, path)
    shown = [(row["key"], row["non_idle_cycles"], row["total_cycles"]) for row in page.rows("busiest")]
    assert shown == [("2", "2100", "2600"), ("1", "1500", "1500"), ("0", "0", "5000")]
    assert [row["key"] for row in page.rows("idlest")] == ["0", "1", "2"]
    assert any("every kind but Idle" in text for text in page.texts)
