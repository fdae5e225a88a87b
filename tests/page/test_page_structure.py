"""zebpkg report's pages read without a browser: every number a table or
list shows equals the JSON document of the command that computes it, nothing
is loaded from outside the file, the security policy lets exactly the page's
own style and script run, and hostile names stay text."""
import base64
import os

import pytest

import zeb_package as zp
from conftest import K, layered_run
from page_parts import Page, document, hash_source, png_pixels, same, zebpkg


def page_of(tmp_path, *args, status=0):
    out = tmp_path / "page.html"
    done = zebpkg("report", *args, "-o", out, check=False)
    assert done.returncode == status, done.stderr
    return Page(out.read_text(encoding="utf-8"))


def assert_rows_equal(page, table, rows, count=None):
    shown = page.rows(table)
    expected = rows if count is None else rows[:count]
    assert len(shown) == len(expected), table
    for i, (cells, row) in enumerate(zip(shown, expected)):
        for name, value in cells.items():
            if name in row:
                assert same(row[name], value), f"{table} row {i} {name}: {row[name]!r} against {value!r}"
        assert set(cells) & set(row), table


def assert_self_contained(page):
    assert page.outside == []
    policy = dict(part.strip().split(" ", 1) for part in page.policy.split(";"))
    assert policy["default-src"] == "'none'"
    assert policy["img-src"] == "data:"
    assert policy["script-src"] == hash_source(page.scripts[0]) and len(page.scripts) == 1
    assert policy["style-src"] == hash_source(page.styles[0]) and len(page.styles) == 1
    assert all(src.startswith(("data:image/png;base64,", "data:image/svg+xml;base64,")) for _, src in page.images)


def test_a_runs_page_shows_what_the_commands_compute(tmp_path, run):
    page = page_of(tmp_path, run)
    assert_self_contained(page)
    assert page.sections == ["verdict", "glance", "heatmap", "kernels", "barriers", "tiles", "open"]
    info = document("profile", "info", run)
    for name, value in page.members["info"].items():
        assert same(info[name], value), name
    for by, table in (("kind", "kinds"), ("kernel", "kernel-summary")):
        rows = document("profile", "summary", run, "--by", by)["rows"]
        assert_rows_equal(page, table, rows)
        # A totals row of what adds up, and nothing of what does not.
        totals = page.totals(table)
        assert int(totals["count"]) == sum(r["count"] for r in rows)
        assert int(totals["total_cycles"]) == sum(r["total_cycles"] for r in rows)
        assert float(totals["share_percent"]) == pytest.approx(100.0)
        assert totals["p95_cycles"] is None and totals["mean_cycles"] is None
    by_tile = document("profile", "summary", run, "--by", "tile")["rows"]
    assert_rows_equal(page, "busiest", by_tile, 10)
    assert_rows_equal(page, "idlest", list(reversed(by_tile)), 10)
    barriers = document("profile", "barriers", run, "--top", "50")
    assert_rows_equal(page, "barrier-list", barriers["rows"])
    assert_rows_equal(page, "stragglers", document("profile", "barriers", run, "--by", "tile")["rows"], 20)
    assert page.rows("stragglers")[0]["tile"] == "5"  # the slow tile is last at every barrier
    assert len(page.images) == 1


def test_a_packages_page_shows_what_info_says(tmp_path, package):
    page = page_of(tmp_path, package)
    assert_self_contained(page)
    info = document("info", package)
    assert same(info["compiler_version"], page.members["info"]["compiler_version"])
    for name, value in page.members["info-tiles"].items():
        assert same(info["tiles"][name], value), name
    sizes = document("info", "--sizes", package)
    assert_rows_equal(page, "binding-sizes", sizes["bindings"])
    assert_rows_equal(page, "tile-sizes", sizes["tiles"])
    assert_rows_equal(page, "binding-list", info["bindings"])
    assert page.rows("binding-list")[0]["shape"] == "[8,4096]"
    assert page.rows("entry-point-list") == [{"name": "main", "command": "1", "external_syncs": "2"}]
    assert page.rows("config-writes") == [{"offset": "8", "value": str(0xdead)}]
    assert [alt for alt, _ in page.images] == ["memory map of every tile"]
    # The verdict first: the fullest tile, as zebpkg sizes ranks it, and what fills it.
    assert page.sections[0] == "verdict"
    fullest = document("sizes", package)["tiles"][0]
    said = "".join(page.texts)  # a number's groups are texts of their own
    assert f"fullest: tile {fullest['tile']}, {fullest['used_bytes']} of its 638976 bytes used" in said
    assert f"what fills it most: {fullest['biggest']} ({fullest['biggest_bytes']} bytes)" in said


def test_long_tables_say_how_many_rows_they_leave_out(tmp_path, package):
    app = zp.Application.read_file(str(package))
    app.device_config_writes = [zp.DeviceConfigWrite(offset=4 * i, value=i) for i in range(1200)]
    app.write_file(str(package))
    page = page_of(tmp_path, package)
    assert len(page.rows("config-writes")) == 1000
    assert any("The first 1000 of 1200 rows; zebpkg info --json" in text for text in page.texts)


def test_a_comparison_page_gates_as_profile_diff_does(tmp_path, run, baseline):
    page = page_of(tmp_path, run, "--baseline", baseline, "--fail-above", "1", status=1)
    assert_self_contained(page)
    diff = zebpkg("profile", "diff", baseline, run, "--fail-above", "1", "--json", check=False)
    assert diff.returncode == 1
    import json
    rows = json.loads(diff.stdout)["rows"]
    assert_rows_equal(page, "diff-rows", rows)
    assert page.tables["diff-rows"]["marked"] == [row["over_limit"] for row in rows]
    assert any("fail: " in text for text in page.texts)
    assert len(page.images) == 2
    # The verdict names the spans and the largest change, as the table ranks them.
    said = "".join(page.texts)  # a number's groups are texts of their own
    span_a, span_b = (document("profile", "info", r)["span_cycles"] for r in (baseline, run))
    assert f"span: {span_a} cycles in A, {span_b} in B ({span_b - span_a:+} cycles" in said
    top = rows[0]
    assert f"largest changes by kernel: {top['key']} {top['cycles_b'] - top['cycles_a']:+} cycles" in said
    # Within the gate, and by another grouping.
    calm = page_of(tmp_path, run, "--baseline", baseline, "--fail-above", "90", "--by", "kind")
    assert_rows_equal(calm, "diff-rows", document("profile", "diff", baseline, run, "--by", "kind")["rows"])
    assert any("pass: " in text for text in calm.texts)


def test_a_comparisons_heatmaps_share_one_time_axis_when_the_clocks_differ(tmp_path):
    """53 us at 1 GHz against 27 us at 2 GHz (more cycles, less time): each
    picture's run is as wide as its time, and the axis says the unit."""
    def steady(path, clock_hz, cycles):
        tiles = [zp.TileProfile(physical_tile=t, samples=[zp.CycleSample(
            step=zp.ProfileStep(operation="op", kind=K.Compute), start_cycle=0, end_cycle=cycles)]) for t in range(4)]
        zp.ProfileReport(clock_hz=clock_hz, tiles=tiles).write_file(str(path))
        return path

    def widths(*args):
        page = page_of(tmp_path, *args)
        shown = {}
        for alt, src in page.images:
            width, height, rows = png_pixels(base64.b64decode(src.split(",", 1)[1]))
            row = rows[36 + 8]  # the middle of the first tile's row, under the title
            shown[alt] = sum(1 for pixel in row if pixel == (0x54, 0xa2, 0x4b))  # Compute's colour
        return shown["heatmap of run A"], shown["heatmap of run B"]

    slow = steady(tmp_path / "slow.zprof", 1_000_000_000, 53_000)
    fast = steady(tmp_path / "fast.zprof", 2_000_000_000, 54_000)
    a, b = widths(fast, "--baseline", slow)
    assert a == 1200  # the longer run in time spans the plot
    assert abs(b - 1200 * 27 / 53) <= 2, (a, b)
    # The verdict compares them as the table does, in time: more cycles, half the time, not "no change".
    said = "".join(page_of(tmp_path, fast, "--baseline", slow).texts)
    assert "span: 53.000 us in A, 27.000 us in B (-49.06%)" in said
    assert "largest changes by kernel: (no kernel) -104.000 us (-49.06%)" in said, said
    # Without a clock for one of them, both in cycles.
    untimed = steady(tmp_path / "untimed.zprof", 0, 53_000)
    a, b = widths(fast, "--baseline", untimed, "--in", "cycles")
    assert b == 1200 and abs(a - 1200 * 53 / 54) <= 2, (a, b)


def test_a_comparison_refuses_its_input_for_what_it_is(tmp_path, baseline):
    empty, cut, package = tmp_path / "empty.zprof", tmp_path / "cut.zprof", tmp_path / "app.zpkg"
    empty.write_bytes(b"")
    cut.write_bytes(open(baseline, "rb").read()[:64])
    zp.sample().write_file(str(package))
    cases = [(empty, 2, f"{empty}: empty"), (cut, 2, f"{cut}: malformed message: message ends prematurely"),
             # A package is compared against a package.
             (package, 2, f"{baseline}: a profile report, not an application package")]
    for path, status, said in cases:
        done = zebpkg("report", path, "--baseline", baseline, "-o", tmp_path / "page.html", check=False)
        assert (done.returncode, done.stderr) == (status, f"zebpkg: error: {said}\n"), path
    assert not (tmp_path / "page.html").exists()


def test_hostile_names_stay_text(tmp_path):
    name = "<script>alert(1)</script>\"'&\x07"
    sample = zp.CycleSample(step=zp.ProfileStep(operation="op", kind=K.Compute, kernel=name), start_cycle=0,
                            end_cycle=10)
    path = tmp_path / "<odd> 'name'.zprof"
    zp.ProfileReport(clock_hz=0, tiles=[zp.TileProfile(physical_tile=0, samples=[sample])]).write_file(str(path))
    out = tmp_path / "page.html"
    zebpkg("report", path, "-o", out)
    text = out.read_text(encoding="utf-8")
    assert "<script>alert" not in text and "<odd>" not in text
    page = Page(text)
    assert page.rows("kernel-summary")[0]["key"] == "<script>alert(1)</script>\"'&\\x07"
    assert "zebpkg profile barriers '" + str(path).replace("'", "'\\''") + "'" not in text  # no barriers: not offered
    assert any("'\\''name'\\''.zprof" in t for t in page.texts)  # the commands quote the name for the shell
    assert len(page.scripts) == 1


def test_odd_samples_are_said_once(tmp_path, baseline):
    # the second starts before the first: taken as the counter wrapping; the third before the second's end
    steps = [(100, 200), (50, 60), (55, 70)]
    samples = [zp.CycleSample(step=zp.ProfileStep(local_index=i, operation="op", kind=K.Compute, kernel="k"),
                              start_cycle=a, end_cycle=b) for i, (a, b) in enumerate(steps)]
    path = tmp_path / "odd.zprof"
    zp.ProfileReport(clock_hz=1, tiles=[zp.TileProfile(physical_tile=0, samples=samples)]).write_file(str(path))
    for args in ((path,), (path, "--baseline", baseline), (baseline, "--baseline", path, "--by", "barrier")):
        done = zebpkg("report", *args, "-o", tmp_path / "page.html", check=False)
        for said in ("before the previous sample's start", "before the previous sample's end"):
            assert done.stderr.count(said) == 1, (args, done.stderr)


def test_a_page_stays_small_for_a_hundred_thousand_tiles(tmp_path):
    tiles = [zp.TileProfile(physical_tile=t, samples=[zp.CycleSample(
        step=zp.ProfileStep(operation="op", kind=K.Compute, kernel=f"k{t % 3}"), start_cycle=0,
        end_cycle=100 + t % 50)]) for t in range(100_000)]
    path = tmp_path / "wide.zprof"
    zp.ProfileReport(clock_hz=1_000_000_000, tiles=tiles).write_file(str(path))
    page = page_of(tmp_path, path)
    assert os.path.getsize(tmp_path / "page.html") < 4_000_000
    assert len(page.rows("busiest")) == 10 and len(page.rows("kernel-summary")) == 3


def test_usage_and_input_errors(tmp_path, run, package):
    cases = [
        (("report", run, "-o", tmp_path / "page.txt"), 2, "a page is HTML, not a '.txt' file"),
        (("report", run, "--by", "kind", "-o", tmp_path / "p.html"), 2, "--by, --fail-above and --in go with --baseline"),
        (("report", package, "--baseline", run, "-o", tmp_path / "p.html"), 2, "not an application package"),
        (("report", run, "--baseline", package, "-o", tmp_path / "p.html"), 2, "not a profile report"),
        (("report", tmp_path / "missing.zprof", "-o", tmp_path / "p.html"), 1, "missing.zprof"),
    ]
    for args, status, says in cases:
        done = zebpkg(*args, check=False)
        assert done.returncode == status, (args, done.stderr)
        assert says in done.stderr, (args, done.stderr)
    assert not (tmp_path / "p.html").exists()
    # JSON spellings of both kinds are read as what they are.
    zebpkg("convert", package, "-o", tmp_path / "app.json")
    assert "memory-map" in page_of(tmp_path, tmp_path / "app.json").sections
    zebpkg("profile", "convert", run, "-o", tmp_path / "run.json")
    assert "kernels" in page_of(tmp_path, tmp_path / "run.json").sections


def test_the_verdict_groups_counts_but_not_names(tmp_path):
    # Tile 5678 is last at the one barrier; a kernel's name holds digits; the run's counters start past 2^31.
    start = 2**31 + 10_000
    tiles = []
    for number, work in ((1234, 10_000), (5678, 25_000)):
        samples = [zp.CycleSample(step=zp.ProfileStep(local_index=0, operation="op", kind=K.Compute, kernel="conv-2048"),
                                  start_cycle=start, end_cycle=start + work),
                   zp.CycleSample(step=zp.ProfileStep(local_index=1, operation="op", kind=K.Synchronization,
                                                      kernel="sync"),
                                  start_cycle=start + work, end_cycle=start + 25_000)]
        tiles.append(zp.TileProfile(physical_tile=number, samples=samples))
    path = tmp_path / "named.zprof"
    zp.ProfileReport(clock_hz=1_000_000_000, tiles=tiles).write_file(str(path))
    out = tmp_path / "named.html"
    zebpkg("report", path, "-o", out)
    text = out.read_text(encoding="utf-8")
    verdict = text[text.index('<ul id="verdict-lines"'):text.index("</ul>")]
    assert "most often last: tile 5678 (1 of 1)" in verdict
    assert "conv-2048" in verdict
    # Both ends of the run's range and its counts grouped alike.
    assert f'cycles 2<span class="g">147</span><span class="g">493</span><span class="g">648</span>..' in verdict
    assert 'lost waiting at barriers: 15<span class="g">000</span> tile-cycles' in verdict


def test_a_run_without_barriers_says_why_in_the_commands_words(tmp_path):
    # No samples at all, and samples without a Synchronization step: no barrier analysis, said as
    # profile barriers says it, in the verdict and in the barriers' section.
    for name, tiles in (("empty", [zp.TileProfile(physical_tile=t, samples=[]) for t in range(3)]),
                        ("busy", [zp.TileProfile(physical_tile=0, samples=[zp.CycleSample(
                            step=zp.ProfileStep(kind=K.Compute, kernel="k"), start_cycle=0, end_cycle=10)])])):
        path = tmp_path / f"{name}.zprof"
        zp.ProfileReport(clock_hz=1_000_000_000, tiles=tiles).write_file(str(path))
        refused = zebpkg("profile", "barriers", path, check=False)
        assert refused.returncode == 1
        why = refused.stderr.strip().split(f"{path}: ", 1)[1]
        page = page_of(tmp_path, path)
        assert sum(why in text for text in page.texts) == 2, (why, page.texts)
