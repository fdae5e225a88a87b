"""zebpkg-fleet history's page (-o): self-contained under its security
policy, its verdict first, each change point drawn where the JSON of the
same run puts it and its numbers the JSON's, every name from the input
escaped, no table wider than the page, and written whole or not at all.
Inputs: a dozen small generated runs whose second kernel (named to need
escaping) slows on two tiles from the seventh, with the packages around
the step differing on those tiles' code."""
import json
import os
import random
import subprocess

import pytest
from selenium.webdriver.common.by import By

import zeb_package as zp
from conftest import K
from page_parts import Page, hash_source, same
from test_page_browser import assert_quiet, column_values, refuses_an_outside_image
from test_page_layout import A4_PRINTED_WIDTH, WIDER_THAN_THE_PAGE, viewport

SLOW = '<b class="x">k2</b> & \'co\''  # a kernel name that is markup if not escaped
RUNS, STEP, SLOW_TILES = 12, 6, (4, 5)
# What the JSON gives of a change point and the page's tables do not (the sign of the change is the regression).
JSON_ONLY = ("report", "index", "unit", "regression", "package_located_bytes_before", "package_located_bytes_after")


def write_run(path, seed, slower, tiles=8):
    """Three rounds of k1 and SLOW (about 1,000 cycles each, 1% noise) on each tile, then a barrier;
    SLOW 1.5 times slower on SLOW_TILES when `slower`."""
    rng = random.Random(seed)
    profiles = []
    for t in range(tiles):
        samples, start = [], 0
        for epoch in range(3):
            for kernel in ("k1", SLOW):
                factor = 1.5 if slower and kernel == SLOW and t in SLOW_TILES else 1.0
                cycles = int(1000 * (1 + 0.01 * rng.gauss(0, 1)) * factor)
                samples.append(zp.CycleSample(step=zp.ProfileStep(kind=K.Compute, kernel=kernel), start_cycle=start,
                                              end_cycle=start + cycles))
                start += cycles
            samples.append(zp.CycleSample(step=zp.ProfileStep(kind=K.Synchronization, epoch=epoch),
                                          start_cycle=start, end_cycle=start + 10))
            start += 10
        profiles.append(zp.TileProfile(physical_tile=t, samples=samples))
    zp.ProfileReport(clock_hz=1_000_000_000, tiles=profiles).write_file(str(path))


def write_package(path, grown=(), tiles=8):
    """Each tile one segment of 64 bytes; 128 bytes of other code on the tiles `grown`."""
    base = zp.Application.sample().tiles[0]
    zp.Application(tiles=[zp.TileImage(
        physical_tile=t, entry_point=base.entry_point, command_address=base.command_address,
        diagnostic_address=base.diagnostic_address,
        segments=[zp.Segment(address=base.entry_point, memory_size=128 if t in grown else 64,
                             data=(b"\2" if t in grown else b"\1") * 64, flags=base.segments[0].flags)])
        for t in range(tiles)]).write_file(str(path))


@pytest.fixture(scope="module")
def nightly(tmp_path_factory):
    folder = tmp_path_factory.mktemp("nightly")
    write_package(folder / "old.zpkg")
    write_package(folder / "new.zpkg", grown=(4, 5, 6))
    lines = ["report,run,package,commit"]
    for i in range(RUNS):
        write_run(folder / f"night{i}.zprof", seed=i, slower=i >= STEP)
        lines.append(f"night{i}.zprof,2026-12-{i + 1:02},{'new' if i >= STEP else 'old'}.zpkg,c{i}")
    (folder / "runs.csv").write_text("\n".join(lines) + "\n")
    return folder


@pytest.fixture(scope="module")
def scheduler():
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0", timeout=60) as cluster:
        yield cluster.scheduler_address


def fleet(scheduler, *args):
    command = os.path.join(os.path.dirname(os.environ["ZEBPKG"]), "zebpkg-fleet")
    return subprocess.run([command, "history", *map(str, args), "--scheduler", scheduler], capture_output=True,
                          text=True, timeout=300)


@pytest.fixture(scope="module")
def made(nightly, scheduler):
    """The page and the JSON of one run of the command (the newest 6 runs counted: the step is among them)."""
    out = nightly / "history.html"
    done = fleet(scheduler, "--manifest", nightly / "runs.csv", "--min-segment", 3, "--last", 6, "--format", "json",
                 "-o", out)
    assert done.returncode == 0, done.stderr
    return out, json.loads(done.stdout)


def test_the_page_is_whole_and_holds_the_jsons_numbers(made):
    out, document = made
    text = out.read_text(encoding="utf-8")
    page = Page(text)
    assert page.outside == [] and len(page.styles) == len(page.scripts) == 1
    policy = page.policy
    assert policy.startswith("default-src 'none'; img-src data:; ")
    assert f"style-src {hash_source(page.styles[0])};" in policy and f"script-src {hash_source(page.scripts[0])};" in policy
    assert page.sections[0] == "verdict"
    [point] = document["change_points"]
    assert (point["group"], point["run"], point["tiles"], point["package_tiles"]) == (SLOW, "2026-12-07", "4..5", "4..6")
    [row], [packages] = page.rows("change-points"), page.rows("package-changes")
    assert row["run"] == packages["run"] and set(row) | set(packages) == set(point) - set(JSON_ONLY)
    row.update(packages)
    for name, shown in row.items():
        assert same(point[name], shown), (name, point[name], shown)
    # The name is text wherever it shows: never markup of the page's own.
    assert '<b class="x">' not in text and SLOW in "".join(page.texts)
    line = (f"kernel {SLOW} is {point['change_percent']:.2f}% slower from run 2026-12-07 (commit c6), on tiles 4..5")
    assert line in "".join(page.texts)


def test_the_page_in_chromium(browser, made):
    out, document = made
    [point] = document["change_points"]
    browser.execute_cdp_cmd("Network.enable", {})
    browser.get(out.as_uri())
    assert_quiet(browser, out)
    assert refuses_an_outside_image(browser)
    browser.get_log("browser")  # (the refusal, said)
    viewport(browser, 1280)
    sections = browser.find_elements(By.TAG_NAME, "section")
    assert sections[0].get_attribute("id") == "verdict" and sections[0].location["y"] < 300
    verdict = browser.find_element(By.CSS_SELECTOR, "#verdict .verdict")
    assert "fail" in verdict.get_attribute("class").split()
    assert verdict.text.startswith("1 change point in 3 kernel groups over 12 runs; a regression starts in the "
                                   f"newest 6 runs: kernel {SLOW}")

    # Every kernel drawn (the one that changed first, then by cycles); the change between its runs 6 and 7, the medians
    # across their segments at the JSON's values, the runs' points at the heights of their values.
    figures = browser.find_elements(By.CSS_SELECTOR, "#series figure")
    assert [f.get_attribute("data-group") for f in figures] == [SLOW, "k1", ""]
    drawn = browser.execute_script("""
        const svg = arguments[0].querySelector('svg'), box = e => e.getBoundingClientRect();
        const runs = Array.from(svg.querySelectorAll('circle.run'), c => [c.dataset.run, Number(c.dataset.v),
                                box(c).left + box(c).width / 2, box(c).top + box(c).height / 2]);
        const changes = Array.from(svg.querySelectorAll('line.change'), l => [l.dataset.run, box(l).left + box(l).width / 2]);
        const medians = Array.from(svg.querySelectorAll('line.median'), l => [l.dataset.from, l.dataset.to,
                                   Number(l.dataset.v), box(l).left, box(l).right, box(l).top + box(l).height / 2]);
        return [runs, changes, medians];""", figures[0])
    runs, changes, medians = drawn
    assert [r[0] for r in runs] == [r["run"] for r in document["runs"]]
    [(run, x)] = changes
    index = point["index"]
    assert run == point["run"] and runs[index - 1][2] < x < runs[index][2]
    assert [(m[0], m[1], m[2]) for m in medians] == [("2026-12-01", "2026-12-06", point["before"]),
                                                     ("2026-12-07", "2026-12-12", point["after"])]
    for (_, _, _, left, right, y), (start, end) in zip(medians, ((0, index - 1), (index, RUNS - 1))):
        assert left < runs[start][2] and runs[end][2] < right  # across its runs
    # Heights rise with the values (a slower run higher), and the segments' medians lie among their runs.
    ordered = sorted(runs, key=lambda r: r[1])
    assert all(a[3] >= b[3] for a, b in zip(ordered, ordered[1:]))
    assert medians[0][5] > medians[1][5]

    # The table's numbers are the JSON's, thousands marked but copied exactly.
    for table, name in (("change-points", "before"), ("change-points", "after"), ("change-points", "change_percent"),
                        ("change-points", "p_value"), ("package-changes", "package_bytes_after")):
        [shown] = column_values(browser, table, name)
        assert same(point[name], shown), name
    cell = browser.find_element(By.CSS_SELECTOR, "#change-points td[data-v][class='n']")
    marks = browser.execute_script("return Array.from(arguments[0].querySelectorAll('.g'), "
                                   "g => getComputedStyle(g, '::before').content);", cell)
    assert marks == ['","'] and "," not in cell.get_property("textContent")
    for width, media in ((1280, "screen"), (A4_PRINTED_WIDTH, "print")):
        viewport(browser, width, media)
        assert browser.execute_script(WIDER_THAN_THE_PAGE) == [], (width, media)
    assert not [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]


def test_the_page_is_written_whole_or_not_at_all(nightly, scheduler, tmp_path):
    manifest = nightly / "runs.csv"
    before = manifest.read_bytes()
    cases = [((tmp_path / "none" / "page.html",), f"zebpkg-fleet: error: {tmp_path / 'none' / 'page.html'}: "
              "No such file or directory\n"),
             ((manifest,), f"zebpkg-fleet: error: {manifest}: is an input of the history; the page needs another "
              "name\n"),
             ((nightly / "new.zpkg",), f"zebpkg-fleet: error: {nightly / 'new.zpkg'}: is an input of the history; the "
              "page needs another name\n")]
    for (out,), said in cases:
        done = fleet(scheduler, "--manifest", manifest, "--min-segment", 3, "-o", out)
        assert (done.returncode, done.stderr) == (2, said), out
    assert manifest.read_bytes() == before and not (tmp_path / "none").exists()
    dash = fleet(scheduler, "--manifest", manifest, "-o", "-")
    assert dash.returncode == 2 and "a file name is expected" in dash.stderr
    # A page over an old one, with the permissions a new file gets; no temporary file left.
    out = tmp_path / "page.html"
    out.write_text("old")
    done = fleet(scheduler, "--manifest", manifest, "--min-segment", 3, "-o", out)
    assert done.returncode == 0, done.stderr
    assert out.read_text(encoding="utf-8").startswith("<!DOCTYPE html>") and os.listdir(tmp_path) == ["page.html"]
    mask = os.umask(0)
    os.umask(mask)
    assert os.stat(out).st_mode & 0o777 == 0o666 & ~mask
    # A reader of standard output gone before it is written (`| true`) ends the command by SIGPIPE, as
    # zebpkg ends: the page is written all the same.
    out.unlink()
    command = os.path.join(os.path.dirname(os.environ["ZEBPKG"]), "zebpkg-fleet")
    piped = subprocess.run(["bash", "-c", '"$@" | true; exit "${PIPESTATUS[0]}"', "-", command, "history",
                            "--manifest", str(manifest), "--min-segment", "3", "-o", str(out), "--scheduler",
                            scheduler], capture_output=True, text=True, timeout=300)
    assert piped.returncode == 141 and piped.stderr == "", piped.stderr
    assert out.read_text(encoding="utf-8").endswith("</html>\n")


def test_what_standard_error_says_is_on_the_page(nightly, scheduler, tmp_path):
    rows = [f"{nightly / f'night{i}.zprof'},{i}" for i in range(RUNS)]
    rows[2] = f"{tmp_path / 'gone.zprof'},2"
    manifest = tmp_path / "runs.csv"
    manifest.write_text("report,run\n" + "\n".join(rows) + "\n")
    out = tmp_path / "page.html"
    done = fleet(scheduler, "--manifest", manifest, "--min-segment", 3, "-o", out)
    assert done.returncode == 2
    page = Page(out.read_text(encoding="utf-8"))
    assert page.warnings == done.stderr.splitlines() == [
        f"zebpkg-fleet: error: {tmp_path / 'gone.zprof'}: No such file or directory"]
    assert [r["run"] for r in page.rows("change-points")] == ["6"]


@pytest.mark.parametrize("keys, values, points", [
    (["<b>only</b>"], [5.0], []),                                           # one run
    ([f"r{i}&" for i in range(6)], [7.0] * 6, []),                          # all alike
    ([f"2026-12-{i:02} \"night\" <{i}>" for i in range(40)], [1.0] * 20 + [2.0] * 20, [(20, '2026-12-20 "night" <20>',
                                                                                         1.0, 2.0)]),
], ids=["one run", "constant", "long keys"])
def test_a_plot_of_any_series_is_well_formed_and_escaped(keys, values, points):
    import html.parser
    from zeb_package import series_plot

    class Elements(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.tags, self.lines, self.runs, self.keys, self._key = [], [], [], [], False

        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            self.tags.append(tag)
            if tag == "circle":
                self.runs.append(a["data-run"])
            elif tag == "line":
                self.lines.append(a["class"])
            self._key = a.get("class") == "run-key"

        def handle_data(self, data):
            if self._key:
                self.keys.append(data)
                self._key = False

    parsed = Elements()
    parsed.feed(series_plot.plot("t <&>", keys, values, points, "total (cycles)", str))
    assert set(parsed.tags) <= {"svg", "title", "rect", "line", "text", "circle"}
    assert parsed.runs == keys
    assert (parsed.lines.count("change"), parsed.lines.count("median")) == (len(points), len(points) + 1)
    # The keys written under the axis: the ends' and the change points', each cut to what fits.
    assert len(parsed.keys) >= min(len(keys), 2) and all(k.rstrip("\u2026") in " ".join(keys) for k in parsed.keys)
    if points:
        assert keys[points[0][0]][:series_plot.LABEL_CHARS - 1] + "\u2026" in parsed.keys
