"""zebpkg-fleet history: change points of generated series (fixed seeds),
the tiles they lie on, the command over small reports, and its cache."""
import concurrent.futures
import json
import os
import random

import numpy as np
import pytest

import zeb_package as zp
from zeb_package import changepoints

pd = pytest.importorskip("pandas")
from zeb_package import history, summary_cache  # noqa: E402  (after pandas is known to be there)
from conftest import conforms, fleet_command  # noqa: E402


def noisy(seed, runs=100, noise=0.01):
    return 1000.0 * (1 + noise * np.random.default_rng(seed).standard_normal(runs))


# ---------------------------------------------------------------- the detector
def test_student_p_values_agree_with_the_tables():
    for t, df, p in ((2.228, 10, 0.05), (3.169, 10, 0.01), (12.706, 1, 0.05), (1.96, 1e9, 0.05), (0.0, 5, 1.0)):
        assert changepoints.student_two_sided(t, df) == pytest.approx(p, abs=2e-4), (t, df)
    assert changepoints.welch_p_value([3, 3, 3], [3, 3]) == 1.0
    assert changepoints.welch_p_value([3, 3, 3], [4, 4]) == 0.0


def steps(series, *changes):
    """The series with each (run, factor) applied from that run on."""
    series = series.copy()
    for run, factor in changes:
        series[run:] *= factor
    return series


@pytest.mark.parametrize("name, series, expected", [
    ("a +5% step at run 60", steps(noisy(1), (60, 1.05)), [(60, +5)]),
    ("+4% at 30, -3% at 70", steps(noisy(2), (30, 1.04), (70, 0.97)), [(30, +4), (70, -3)]),
    ("one run +20% alone", steps(noisy(3), (50, 1.2), (51, 1 / 1.2)), []),
    ("an odd last run", steps(noisy(4), (99, 1.3)), []),
    ("noise alone", noisy(5), []),
])
def test_change_points_of_generated_series(name, series, expected):
    found = changepoints.change_points(series, min_segment=5, p_value=0.001, min_change=1.0)
    assert len(found) == len(expected), (name, found)
    for point, (run, percent) in zip(found, expected):
        assert abs(point.index - run) <= 1, (name, point)
        assert point.change_percent == pytest.approx(percent, abs=1.0), (name, point)
        assert point.p_value < 0.001
    assert changepoints.change_points(series) == found  # deterministic


def test_a_slow_drift_shows_as_rising_steps_along_it():
    drift = noisy(6) * 1.001 ** np.arange(100)
    found = changepoints.change_points(drift, min_segment=5, min_change=1.0)
    assert found and all(p.change_percent >= 1.0 and p.after > p.before for p in found)
    assert all(b.index - a.index >= 5 for a, b in zip(found, found[1:]))


def test_few_noise_only_series_show_a_change_point():
    """200 series of 100 runs with 1% noise: at most 1% show any change point (measured: none of these
    200; 6 of the first 1,000 of this seed)."""
    rng = np.random.default_rng(2027)
    flagged = sum(bool(changepoints.change_points(1000 * (1 + 0.01 * rng.standard_normal(100)))) for _ in range(200))
    assert flagged <= 2, flagged


def test_bad_arguments_are_refused():
    with pytest.raises(ValueError, match="min_segment: 2 or more, not 1"):
        changepoints.change_points([1.0] * 10, min_segment=1)
    with pytest.raises(ValueError, match="values: finite numbers only"):
        changepoints.change_points([1.0, float("nan")] * 10)
    assert changepoints.change_points([1.0] * 7) == []  # too short to split


def test_the_tiles_a_change_lies_on():
    """1,472 tiles, 100 runs; the step of run 60 lies on tiles 512..575."""
    rng = np.random.default_rng(8)
    cycles = 1000 * (1 + 0.01 * rng.standard_normal((100, 1472)))
    located = cycles.copy()
    located[60:, 512:576] *= 1.5
    series = located.sum(axis=1)
    [point] = changepoints.change_points(series)
    assert point.index == 60
    tiles, share = history.located_tiles(located[:60], located[60:], rising=True)
    assert history.tile_ranges(tiles) == "512..575" and share > 0.9
    spread = cycles * np.where(np.arange(100) >= 60, 1.05, 1.0)[:, None]
    assert history.located_tiles(spread[:60], spread[60:], rising=True)[0] == []
    assert history.tile_ranges([7, 3, 4, 5, 9]) == "3..5, 7, 9"


# ---------------------------------------------------------------- reports
SYNC, COMPUTE = zp.ProfileStepKind.Synchronization, zp.ProfileStepKind.Compute


def write_run(path, seed, slow_tiles=(), factor=1.0, tiles=8, clock_hz=1_000_000_000):
    """`tiles` tiles of three rounds of k1 and k2 (about 1,000 cycles each, 1% noise) and a barrier;
    k2 `factor` times slower on `slow_tiles`."""
    rng = random.Random(seed)
    profiles = []
    for t in range(tiles):
        samples, start = [], 0
        for epoch in range(3):
            for kernel in ("k1", "k2"):
                slower = factor if kernel == "k2" and t in slow_tiles else 1
                cycles = int(1000 * (1 + 0.01 * rng.gauss(0, 1)) * slower)
                samples.append(zp.CycleSample(step=zp.ProfileStep(kind=COMPUTE, kernel=kernel), start_cycle=start,
                                              end_cycle=start + cycles))
                start += cycles
            samples.append(zp.CycleSample(step=zp.ProfileStep(kind=SYNC, epoch=epoch), start_cycle=start,
                                          end_cycle=start + 10))
            start += 10
        profiles.append(zp.TileProfile(physical_tile=t, samples=samples))
    zp.ProfileReport(clock_hz=clock_hz, tiles=profiles).write_file(path)


@pytest.fixture(scope="module")
def nightly(tmp_path_factory):
    """24 runs, k2 20% slower on tiles 4 and 5 from run 14 (5% of k2 in all), a manifest of them with
    commits, and a truncated report."""
    folder = tmp_path_factory.mktemp("history")
    lines = ["report,run,commit"]
    for i in range(24):
        write_run(folder / f"night{i}.zprof", seed=i, slow_tiles=(4, 5), factor=1.2 if i >= 14 else 1.0)
        lines.append(f"night{i}.zprof,2026-12-{i + 1:02},c{i}")
    (folder / "runs.csv").write_text("\n".join(lines) + "\n")
    whole = (folder / "night0.zprof").read_bytes()
    (folder / "truncated.zprof").write_bytes(whole[:len(whole) // 2])
    return folder


def test_runs_in_natural_order_and_from_a_manifest(nightly, tmp_path):
    runs = history.runs_of([nightly / "night10.zprof", nightly / "night2.zprof"])
    assert [r.key for r in runs] == ["night2", "night10"]
    listed = history.read_manifest(nightly / "runs.csv")
    assert (listed[3].key, listed[3].report, listed[3].commit) == ("2026-12-04", str(nightly / "night3.zprof"), "c3")
    cases = [("report,commit\nr.zprof,c\n", "no column 'run' in its header row"),
             ("report,run\nr.zprof,\n", "line 2: a run needs a report and a run key"),
             ("report,run\na.zprof,x\nb.zprof,x\n", "line 3: run 'x' is listed already, on line 2"),
             ("report,run\n", "no run")]
    for text, message in cases:
        (tmp_path / "bad.csv").write_text(text)
        with pytest.raises(ValueError, match=message):
            history.read_manifest(tmp_path / "bad.csv")


def test_history_finds_the_step_and_its_tiles(client, nightly):
    found = history.history(history.read_manifest(nightly / "runs.csv"), by="kernel", client=client)
    assert found.errors.empty and found.measure == "cycles" and len(found.runs) == 24
    [row] = found.change_points.itertuples()
    assert (row.group, row.run, row.commit, row.index, row.regression) == ("k2", "2026-12-15", "c14", 14, True)
    assert row.change_percent == pytest.approx(5, abs=1) and row.tiles == "4..5"
    p95 = history.history(history.read_manifest(nightly / "runs.csv"), by="kernel", metric="p95", client=client)
    assert list(p95.change_points["group"]) == ["k2"]
    figures = history.history(history.runs_of(nightly.glob("night*.zprof")), by="run", client=client)
    assert set(figures.series) == set(history.RUN_GROUPS)
    assert set(figures.change_points["group"]) >= {"span", "critical_path"}


def test_runs_at_other_clocks_follow_the_fleets_clock_rule(client, tmp_path):
    # The same cycles at half the clock from run 12: twice the time, no other cycles.
    for i in range(24):
        write_run(tmp_path / f"run{i}.zprof", seed=i, clock_hz=500_000_000 if i >= 12 else 1_000_000_000)
    write_run(tmp_path / "run24.zprof", seed=24, clock_hz=0)
    runs = history.runs_of(tmp_path.glob("run*.zprof"))
    timed = history.history(runs[:24], client=client)
    assert (timed.measure, timed.unit) == ("time", "us")
    assert sorted(timed.change_points["group"]) == ["", "k1", "k2"] and set(timed.change_points["run"]) == {"run12"}
    assert timed.change_points["change_percent"].between(99, 101).all()
    counted = history.history(runs[:24], measure="cycles", client=client)
    assert counted.measure == "cycles" and counted.change_points.empty
    unknown = history.history(runs, client=client)  # in time, a run without a clock cannot be placed
    assert list(zip(unknown.errors["report"], unknown.errors["error"])) == [(str(tmp_path / "run24.zprof"),
                                                                            "UnknownClock")]
    assert len(unknown.runs) == 24


def test_a_cached_summary_is_the_summary_and_another_versions_is_rebuilt(nightly, tmp_path):
    path = nightly / "night3.zprof"
    fresh = history._summarise(str(path), "kernel")
    cached = history._summary_of(str(path), "kernel", str(tmp_path))
    assert cached == dict(fresh, tiles=None, key=summary_cache.content_key(path))  # the tiles stay in the cache
    assert history._tiles_of(str(path), cached, "kernel", str(tmp_path)) == fresh["tiles"]
    [entry] = tmp_path.glob("*.kernel.json")
    assert entry.name == f"{summary_cache.content_key(path)}.kernel.json"
    stored = json.loads(entry.read_text())
    for damaged in ({**stored, "version": "0.0.0/1"}, "not json"):
        entry.write_text(json.dumps(damaged) if isinstance(damaged, dict) else damaged)
        assert history._summary_of(str(path), "kernel", str(tmp_path)) == cached
        assert json.loads(entry.read_text())["version"] == stored["version"]  # written again
    # An entry that lies is believed: the content's hash is the key, nothing else is read.
    entry.write_text(json.dumps({**stored, "value": {**fresh, "clock": 7}}))
    assert history._summary_of(str(path), "kernel", str(tmp_path))["clock"] == 7
    assert not list(tmp_path.glob(".entry-*"))  # no temporary file left


def write_package(path, grown=(), tiles=8, inputs=("x",)):
    """A package of `tiles` tiles, each one segment of 64 bytes, 128 (other code) on the tiles `grown`."""
    base = zp.Application.sample().tiles[0]
    def segment(t):
        return zp.Segment(address=base.entry_point, memory_size=128 if t in grown else 64,
                          data=(b"\2" if t in grown else b"\1") * 64, flags=base.segments[0].flags)

    images = [zp.TileImage(physical_tile=t, entry_point=base.entry_point, command_address=base.command_address,
                           diagnostic_address=base.diagnostic_address, segments=[segment(t)]) for t in range(tiles)]
    zp.Application(tiles=images, inputs=[zp.Binding(name=n, dtype="f32", shape=[4]) for n in inputs]).write_file(path)


def test_the_packages_around_a_change_name_the_slower_tiles_code(client, nightly, tmp_path):
    write_package(tmp_path / "old.zpkg")
    write_package(tmp_path / "new.zpkg", grown=(4, 5, 6), inputs=("x", "y"))
    lines = ["report,run,package"] + [f"{nightly / f'night{i}.zprof'},{i},{'new' if i >= 14 else 'old'}.zpkg"
                                      for i in range(24)]
    (tmp_path / "runs.csv").write_text("\n".join(lines) + "\n")
    found = history.history(history.read_manifest(tmp_path / "runs.csv"), client=client)
    [row] = found.change_points.to_dict(orient="records")
    assert (row["package_before"], row["package"]) == (str(tmp_path / "old.zpkg"), str(tmp_path / "new.zpkg"))
    assert (row["tiles"], row["package_tiles"], row["package_located_tiles"]) == ("4..5", "4..6", "4..5")
    assert (row["package_bytes_before"], row["package_bytes_after"]) == (3 * 64, 3 * 128)
    assert (row["package_located_bytes_before"], row["package_located_bytes_after"]) == (2 * 64, 2 * 128)
    assert row["package_bindings"] == "inputs/y"
    assert row["package_growth"] == "code +192"  # as zebpkg sizes --diff counts the three tiles' growth
    if "ZEBPKG" in os.environ:
        text = fleet_command("history", "--manifest", tmp_path / "runs.csv", "--scheduler", client.scheduler.address)
        assert (f"  package {tmp_path / 'old.zpkg'} -> {tmp_path / 'new.zpkg'}: tiles 4..6 differ (192 -> 384 bytes "
                "used: code +192); among them the change's tiles 4..5 (128 -> 256 bytes); bindings inputs/y differ\n"
                in text.stdout), text.stdout
    (tmp_path / "new.zpkg").write_bytes(b"")  # a package that cannot be read: named, the change still found
    again = history.history(history.read_manifest(tmp_path / "runs.csv"), client=client)
    assert list(again.errors["report"]) == [str(tmp_path / "new.zpkg")] and len(again.change_points) == 1
    assert again.change_points["package_bytes_before"].isna().all()


def test_clients_at_once_read_an_entry_whole_or_not_at_all(tmp_path):
    values = [{"writer": w, "cycles": [w] * 50_000} for w in range(4)]

    def client(w):
        seen = []
        for _ in range(20):
            summary_cache.store(str(tmp_path), "k" * 64, "kernel", values[w])
            seen.append(summary_cache.load(str(tmp_path), "k" * 64, "kernel"))
        return seen

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        seen = [v for part in pool.map(client, range(4)) for v in part]
    assert all(v in values for v in seen)  # never part of one, nor none once written
    assert [p.name for p in tmp_path.iterdir()] == [f"{'k' * 64}.kernel.json"]


# ---------------------------------------------------------------- the command
@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_the_command_gates_on_a_change_in_the_newest_runs(client, nightly, tmp_path):
    address = client.scheduler.address
    cache = tmp_path / "cache"
    for last, status in ((12, 1), (5, 0)):
        run = fleet_command("history", "--manifest", nightly / "runs.csv", "--fail-on-change", "--last", last,
                            "--format", "json", "--cache", cache, "--scheduler", address)
        assert run.returncode == status, run.stderr
        document = conforms(json.loads(run.stdout))
        assert [(p["group"], p["run"], p["tiles"]) for p in document["change_points"]] == [("k2", "2026-12-15", "4..5")]
    assert len(list(cache.glob("*.kernel.json"))) == 24
    assert 'history: kernel "k2": +' in fleet_command(
        "history", "--manifest", nightly / "runs.csv", "--fail-on-change", "--last", 12, "--scheduler",
        address).stderr
    # A gate that could never fail, and a cache that cannot be, are refused once, before any report is read.
    (tmp_path / "a-file").write_text("x")
    for options, says in ((["--fail-on-change", "--last", 4], "--last 4 is below --min-segment 5"),
                          (["--cache", tmp_path / "a-file"], f"--cache {tmp_path / 'a-file'}: ")):
        refused = fleet_command("history", "--manifest", nightly / "runs.csv", *options, "--scheduler", address)
        assert refused.returncode == 2 and refused.stderr.count("error:") == 1 and says in refused.stderr, refused.stderr
    # A spreadsheet's byte-order mark before the header is no part of the first column's name.
    marked = tmp_path / "marked.csv"
    marked.write_bytes(b"\xef\xbb\xbf" + (nightly / "runs.csv").read_bytes())
    assert [r.key for r in history.read_manifest(marked)] == [r.key for r in history.read_manifest(nightly / "runs.csv")]
    text = fleet_command("history", nightly / "night*.zprof", "--scheduler", address)
    assert text.returncode == 0, text.stderr
    assert text.stdout.startswith("kernel k2: ") and "slower from run night14: " in text.stdout
    assert "on tiles 4..5 (" in text.stdout and text.stdout.endswith("1 change point in 3 kernel groups over 24 runs\n")
    csv = fleet_command("history", nightly / "night*.zprof", "--format", "csv", "--scheduler", address)
    assert csv.stdout.startswith(",".join(history.CHANGE_COLUMNS + history.PACKAGE_COLUMNS) + "\n")


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_bad_reports_are_named_and_the_rest_analysed(client, nightly, tmp_path):
    address = client.scheduler.address
    manifest = tmp_path / "runs.csv"
    rows = [f"{nightly / f'night{i}.zprof'},{i}" for i in range(24)]
    rows[3] = f"{tmp_path / 'gone.zprof'},3"
    rows[5] = f"{nightly / 'truncated.zprof'},5"
    manifest.write_text("report,run\n" + "\n".join(rows) + "\n")
    run = fleet_command("history", "--manifest", manifest, "--format", "json", "--scheduler", address)
    assert run.returncode == 2, run.stderr
    document = conforms(json.loads(run.stdout))
    assert [(e["report"], e["error"]) for e in document["errors"]] == [
        (str(tmp_path / "gone.zprof"), "IoError"), (str(nightly / "truncated.zprof"), "CapnpError")]
    assert f"zebpkg-fleet: error: {tmp_path / 'gone.zprof'}: No such file or directory\n" in run.stderr
    assert len(document["runs"]) == 22 and [p["run"] for p in document["change_points"]] == ["14"]
    cases = [(("history",), "zebpkg-fleet: error: history: no report: give reports or --manifest\n"),
             (("history", "--manifest", tmp_path / "none.csv"),
              f"zebpkg-fleet: error: {tmp_path / 'none.csv'}: No such file or directory\n"),
             (("history", "--manifest", manifest, nightly / "night3.zprof", nightly / "3.zprof"),
              'zebpkg-fleet: error: history: run "3" is in the series twice\n')]
    for args, said in cases:  # (refused before any report is read)
        bad = fleet_command(*args, "--scheduler", address)
        assert (bad.returncode, bad.stderr) == (2, said), args
