"""The fleet's summaries: mergeable histograms whose percentiles keep their
stated error, and totals equal to zebpkg profile summary's."""
import concurrent.futures
import json
import os
import random
import signal
import subprocess
import time

import numpy as np
import pytest

import zeb_package as zp

pd = pytest.importorskip("pandas")
from zeb_package import fleet, histogram  # noqa: E402  (after pandas is known to be there)
from conftest import conforms, fleet_command  # noqa: E402

KINDS = [zp.ProfileStepKind.Compute, zp.ProfileStepKind.Exchange, zp.ProfileStepKind.Synchronization]


def exact_percentile(values, percent):
    ordered = sorted(values)
    rank = max(1, -(-percent * len(ordered) // 100))
    return ordered[rank - 1]


def test_each_bucket_is_within_the_stated_error_and_small_ones_exact():
    assert histogram.RELATIVE_ERROR < 0.01
    lower = histogram.LOWER
    assert lower[0] == 0 and lower[1] == 1 and lower[-1] > histogram.MAX_DURATION
    assert (np.diff(lower) >= 0).all()
    for b in range(1, histogram.BUCKETS):
        least, greatest = int(lower[b]), min(int(lower[b + 1]) - 1, histogram.MAX_DURATION)
        if greatest < least:
            continue  # a bucket no integer falls in
        value = histogram.representative([b])[0]
        assert abs(value - least) <= histogram.RELATIVE_ERROR * least * (1 + 1e-12), b
        assert abs(value - greatest) <= histogram.RELATIVE_ERROR * greatest * (1 + 1e-12), b
        assert value <= histogram.MAX_DURATION, b  # never a duration no counter can give
        if greatest < histogram.EXACT_BELOW:
            assert least == greatest and value == least
        elif least == histogram.EXACT_BELOW:
            assert greatest > least  # the first bucket of several durations
    edges = np.array([0, 1, 49, 50, 51, 2**31, histogram.MAX_DURATION], dtype=np.uint64)
    buckets = histogram.bucket_of(edges)
    assert (lower[buckets] <= edges.astype(np.int64)).all() and (edges.astype(np.int64) < lower[buckets + 1]).all()


def test_percentiles_of_a_histogram_keep_their_error():
    rng = np.random.default_rng(7)
    for values in (rng.integers(0, 60, 1000), np.exp(rng.uniform(0, np.log(2**32 - 1), 20000)).astype(np.uint64),
                   np.array([5]), np.array([0, 0, 3])):
        buckets, counts = np.unique(histogram.bucket_of(values), return_counts=True)
        for q in (1, 50, 95, 99, 100):
            exact = int(exact_percentile(values.tolist(), q))
            assert abs(histogram.percentile(buckets, counts, q) - exact) <= histogram.RELATIVE_ERROR * exact, q


def write_report(path, tiles, seed, gemm_scale=1.0):
    """Tiles of random steps (the same for a seed); gemm's durations scaled."""
    rng = random.Random(seed)
    report = zp.ProfileReport(clock_hz=1_000_000_000)
    for t in tiles:
        samples, start = [], rng.randrange(2**32)  # counters that wrap
        for _ in range(400):
            cycles = int(rng.lognormvariate(7, 1.5)) % 2**31
            step = zp.ProfileStep(kind=rng.choice(KINDS), kernel=rng.choice(["gemm", "softmax", ""]),
                                  operation=rng.choice(["matmul", "add"]), phase=rng.randrange(3), epoch=t % 2)
            if step.kernel == "gemm":
                cycles = int(cycles * gemm_scale)
            samples.append(zp.CycleSample(step=step, start_cycle=start % 2**32, end_cycle=(start + cycles) % 2**32))
            start += cycles + rng.randrange(5)
        report.tiles.append(zp.TileProfile(physical_tile=t, samples=samples))
    report.write_file(path)


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg is not installed beside the package")
@pytest.mark.parametrize("by", fleet.GROUPINGS)
def test_a_summary_agrees_with_zebpkg(tmp_path, by):
    path = tmp_path / "run.zprof"
    write_report(path, range(6), seed=1)
    summary = fleet.summarize(path, by=by)
    assert list(summary.columns) == list(fleet.COLUMNS) and (summary["report"] == str(path)).all()
    ours = {row.group: row for row in fleet.groups_of(summary).itertuples()}
    theirs = json.loads(subprocess.run([os.environ["ZEBPKG"], "profile", "summary", str(path), "--by", by,
                                        "--format", "json"], check=True, capture_output=True, text=True).stdout)
    assert sorted(ours, key=str) == sorted((row["key"] for row in theirs["rows"]), key=str)
    for row in theirs["rows"]:
        mine = ours[row["key"]]
        assert (mine.samples, mine.cycles, mine.min, mine.max) == (row["count"], row["total_cycles"],
                                                                   row["min_cycles"], row["max_cycles"])
        for q in fleet.PERCENTILES:
            exact = row[f"p{q}_cycles"]
            assert abs(getattr(mine, f"p{q}") - exact) <= histogram.RELATIVE_ERROR * exact, (row["key"], q)


def test_summaries_add_up_to_the_summary_of_all_their_samples(tmp_path):
    write_report(tmp_path / "a.zprof", range(0, 3), seed=2)
    write_report(tmp_path / "b.zprof", range(3, 6), seed=3)
    a, b = zp.ProfileReport.read_file(tmp_path / "a.zprof"), zp.ProfileReport.read_file(tmp_path / "b.zprof")
    zp.ProfileReport(clock_hz=a.clock_hz, tiles=list(a.tiles) + list(b.tiles)).write_file(tmp_path / "both.zprof")
    parts = pd.concat([fleet.summarize(tmp_path / "a.zprof", "kernel"), fleet.summarize(tmp_path / "b.zprof", "kernel")])
    whole = fleet.summarize(tmp_path / "both.zprof", "kernel")
    pd.testing.assert_frame_equal(fleet.groups_of(parts), fleet.groups_of(whole))
    with pytest.raises(ValueError, match="by: one of kind, tile, operation"):
        fleet.summarize(tmp_path / "a.zprof", "colour")


# ---------------------------------------------------------------- on a cluster
@pytest.fixture(scope="module")
def fleet_dir(tmp_path_factory):
    """Twenty reports: eighteen runs of one program, gemm's time drifting by 1% a run; a
    truncated report; and a package, which is not a report."""
    folder = tmp_path_factory.mktemp("fleet")
    for i in range(18):
        write_report(folder / f"run{i:02}.zprof", range(3), seed=11, gemm_scale=1 + 0.01 * (i % 10))
    whole = (folder / "run00.zprof").read_bytes()
    (folder / "truncated.zprof").write_bytes(whole[:len(whole) // 2])
    zp.Application.sample().write_file(folder / "package.zprof")
    return folder


def test_a_fleet_summary_is_the_sum_of_its_reports(client, fleet_dir):
    paths = sorted(fleet_dir.glob("*.zprof"))
    result = fleet.fleet_summary(paths, by="kernel", client=client)
    good = [p for p in paths if p.name.startswith("run")]
    expected = fleet.groups_of(pd.concat([fleet.summarize(p, "kernel") for p in good]))
    pd.testing.assert_frame_equal(result.groups, expected)
    assert result.reports == 18
    assert sorted(result.errors["report"]) == [str(fleet_dir / "package.zprof"), str(fleet_dir / "truncated.zprof")]
    assert result.errors["message"].str.len().min() > 0
    with pytest.raises(fleet.ReportError):
        fleet.fleet_summary(paths, client=client, errors="raise")


def test_a_fleet_larger_than_the_workers_memory_limit_completes(tmp_path):
    """Workers of 200 MiB (90 of them Python, numpy and pandas) over 320 MB of reports:
    each task holds one report's pages and columns and lets them go, so no worker
    reaches the limit at which its nanny kills it (a new process would have a new pid)."""
    dask = pytest.importorskip("dask")
    distributed = pytest.importorskip("distributed")
    report = zp.ProfileReport(clock_hz=1_000_000_000)
    step = zp.ProfileStep(kind=zp.ProfileStepKind.Compute, kernel="gemm", metadata=[zp.ProfileMetadata(name="note", value="x" * 1000)])
    report.tiles.append(zp.TileProfile(physical_tile=0, samples=[
        zp.CycleSample(step=step, start_cycle=10 * i, end_cycle=10 * i + 7) for i in range(20_000)]))
    report.write_file(tmp_path / "run00.zprof")
    paths = [tmp_path / "run00.zprof"] + [tmp_path / f"run{i:02}.zprof" for i in range(1, 16)]
    for path in paths[1:]:
        path.write_bytes(paths[0].read_bytes())
    assert sum(p.stat().st_size for p in paths) > 320_000_000
    # Only the nanny's limit: no pausing or spilling, which would hide memory held too long.
    memory = {"distributed.worker.memory." + k: False for k in ("target", "spill", "pause")}
    with dask.config.set(memory), distributed.LocalCluster(
            n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=":0",
            memory_limit="200MiB", timeout=60) as cluster, distributed.Client(cluster, timeout=60) as client:
        pids = client.run(os.getpid)
        result = fleet.fleet_summary(paths, by="kernel", client=client)
        assert client.run(os.getpid) == pids
    assert result.reports == 16 and result.errors.empty
    assert result.groups.loc[result.groups["group"] == "gemm", "samples"].tolist() == [16 * 20_000]


def test_compare_flags_a_slower_run_and_passes_one_inside_the_spread(client, fleet_dir, tmp_path):
    write_report(tmp_path / "slower.zprof", range(3), seed=11, gemm_scale=1.5)
    write_report(tmp_path / "usual.zprof", range(3), seed=11, gemm_scale=1.045)
    baseline = sorted(fleet_dir.glob("run0*.zprof"))  # ten runs, gemm 1.00 to 1.09
    result = fleet.compare(baseline, [tmp_path / "slower.zprof", tmp_path / "usual.zprof"], by="kernel",
                           client=client)
    assert result.errors.empty and result.measure == "cycles" and not result.notes
    rows = result.rows
    regressed = rows[rows["regressed"]]
    assert list(zip(regressed["candidate"], regressed["group"])) == [(str(tmp_path / "slower.zprof"), "gemm")]
    assert len(rows) == 2 * 3 and abs(regressed["change_percent"].iloc[0] - 100 * (1.5 / 1.045 - 1)) < 0.1


def test_samples_of_a_fleet_as_one_dask_frame(client, fleet_dir):
    paths = sorted(fleet_dir.glob("run0[0-2].zprof"))
    frame = fleet.samples(paths)
    assert frame.npartitions == 3 and list(frame.columns) == list(fleet.SAMPLE_COLUMNS)
    computed = client.compute(frame, sync=True)
    assert len(computed) == 3 * 3 * 400
    by_kernel = computed.groupby("kernel", observed=True)["duration"].sum()
    per_report = fleet.groups_of(pd.concat([fleet.summarize(p, "kernel") for p in paths]))
    assert by_kernel.to_dict() == dict(zip(per_report["group"], per_report["cycles"]))


# ---------------------------------------------------------------- the command
@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_the_command_on_a_scheduler_gives_the_libraries_answer(client, fleet_dir, tmp_path):
    address = client.scheduler.address
    run = fleet_command("summary", fleet_dir / "*.zprof", "--by", "kind", "--format", "json", "--scheduler", address)
    assert run.returncode == 2, run.stderr  # two reports could not be read
    document = conforms(json.loads(run.stdout))
    expected = fleet.fleet_summary(sorted(fleet_dir.glob("*.zprof")), by="kind", client=client)
    assert document["reports"] == 18 and len(document["errors"]) == 2
    assert document["rows"] == [dict(row) for row in expected.groups.to_dict(orient="records")]

    write_report(tmp_path / "slower.zprof", range(3), seed=11, gemm_scale=1.5)
    gate = fleet_command("compare", "--baseline", fleet_dir / "run0*.zprof", tmp_path / "slower.zprof",
                         "--format", "json", "--scheduler", address)
    assert gate.returncode == 1, gate.stderr
    assert conforms(json.loads(gate.stdout))["regressions"] == 1
    assert 'slower.zprof: kernel "gemm": ' in gate.stderr
    passed = fleet_command("compare", "--baseline", fleet_dir / "run0*.zprof", fleet_dir / "run05.zprof",
                           "--format", "csv", "--scheduler", address)
    assert passed.returncode == 0, passed.stderr
    assert passed.stdout.startswith("candidate,group,clock_hz,cycles,unit,measured,")
    # an empty kernel name as zebpkg's tables show it; CSV keeps it as it is
    for fmt, empty_row in (("text", "(no kernel) "), ("csv", ",")):
        named = fleet_command("summary", fleet_dir / "run0[0-2].zprof", "--format", fmt, "--scheduler", address)
        assert named.returncode == 0, named.stderr
        assert sum(line.startswith(empty_row) for line in named.stdout.splitlines()) == 1, named.stdout
    # a reader that goes away (`| head -1`) ends it as it ends zebpkg: by SIGPIPE, without a word
    command = os.path.join(os.path.dirname(os.environ["ZEBPKG"]), "zebpkg-fleet")
    closed = subprocess.Popen([command, "summary", str(fleet_dir / "run0*.zprof"), "--format", "csv", "--scheduler",
                               address], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    closed.stdout.close()
    said = closed.stderr.read()
    assert (closed.wait(timeout=300), said) == (-signal.SIGPIPE, "")
    missing = fleet_command("summary", tmp_path / "none*.zprof", "--scheduler", address)
    assert (missing.returncode, missing.stderr) == (
        2, f'zebpkg-fleet: error: no report matches "{tmp_path}/none*.zprof"\n')


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_the_command_starts_a_local_cluster_of_its_own(fleet_dir, tmp_path):
    # a worker's directory that a killed cluster left, which Dask purges and logs
    (tmp_path / "dask-worker-space" / "worker-stale").mkdir(parents=True)
    (tmp_path / "dask-worker-space" / "worker-stale.dirlock").write_bytes(b"")
    run = fleet_command("summary", fleet_dir / "run01.zprof", fleet_dir / "truncated.zprof", "--by", "tile",
                        env={"DASK_TEMPORARY_DIRECTORY": str(tmp_path)})
    assert run.returncode == 2, run.stderr
    assert run.stdout.split()[:8] == ["group", "samples", "cycles", "min", "max", "p50", "p95", "p99"]
    # only the command's own words: none of Dask's log lines
    assert run.stderr == f"zebpkg-fleet: error: {fleet_dir / 'truncated.zprof'}: malformed message: message ends " \
                         "prematurely\n"


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_a_cluster_of_separate_programs_survives_a_worker_killed_mid_run(fleet_dir, tmp_path):
    """dask-scheduler and two dask-worker processes on the loopback address, as a
    cluster of machines runs them; one worker killed while its reports are read."""
    distributed = pytest.importorskip("distributed")
    scheduler_file = tmp_path / "scheduler.json"
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    programs = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                  "--scheduler-file", str(scheduler_file)], **quiet)]
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        workers = [subprocess.Popen(["dask-worker", "--scheduler-file", str(scheduler_file), "--host", "127.0.0.1",
                                     "--nthreads", "1", "--no-nanny", "--no-dashboard"], **quiet) for _ in range(2)]
        programs += workers
        with distributed.Client(scheduler_file=str(scheduler_file), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            run = fleet_command("summary", fleet_dir / "*.zprof", "--format", "json", "--scheduler",
                                client.scheduler.address)
            assert run.returncode == 2, run.stderr  # the fleet's two unreadable reports
            expected = fleet.fleet_summary(sorted(fleet_dir.glob("*.zprof")))
            assert json.loads(run.stdout)["rows"] == [dict(r) for r in expected.groups.to_dict(orient="records")]

            # Eighty reports of 200,000 samples: seconds of work for two workers.
            step = zp.ProfileStep(kind=zp.ProfileStepKind.Compute, kernel="k")
            zp.ProfileReport(tiles=[zp.TileProfile(physical_tile=t, samples=[
                zp.CycleSample(step=step, start_cycle=i * 10, end_cycle=i * 10 + 3 + i % 5) for i in range(20000)])
                for t in range(10)]).write_file(tmp_path / "big.zprof")
            paths = []
            for i in range(80):
                paths.append(tmp_path / f"copy{i}.zprof")
                os.link(tmp_path / "big.zprof", paths[-1])
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                running = pool.submit(fleet.fleet_summary, paths, "kernel", client)
                while not all(client.processing().values()) and time.monotonic() < deadline + 60:
                    time.sleep(0.05)
                time.sleep(0.3)
                workers[1].kill()
                result = running.result(timeout=240)
            assert not running.exception() and result.reports == 80 and result.errors.empty
            alone = fleet.summarize(tmp_path / "big.zprof", "kernel")
            assert result.groups["samples"].tolist() == [80 * int(alone["samples"].sum())]
            assert result.groups["cycles"].tolist() == [80 * int(alone["cycles"].sum())]
            assert workers[1].poll() is not None and len(client.scheduler_info()["workers"]) == 1
    finally:
        for program in programs:
            program.terminate()
        for program in programs:
            try:
                program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()


# ------------------------------------------------------------ a nightly gate
def write_run(path, clock_hz=1_000_000_000, scale=1.0, seed=0, odd=False, kernels=("gemm", "copy")):
    """A tile of 50 gemm steps of 9,950..10,049 cycles and 50 copy steps of exactly 3,000 (of `kernels`),
    their durations times `scale`; with `odd`, tiles 9, 10 and 11 hold samples no plausible run gives
    (tile 10's second lies inside its first, a long step, which is no overlap of its own)."""
    rng = random.Random(seed)
    samples, start = [], 0
    for _ in range(50):
        for kernel, cycles in (("gemm", 9950 + rng.randrange(100)), ("copy", 3000)):
            if kernel not in kernels:
                continue
            cycles = int(cycles * scale)
            samples.append(zp.CycleSample(step=zp.ProfileStep(kind=zp.ProfileStepKind.Compute, kernel=kernel),
                                          start_cycle=start, end_cycle=start + cycles))
            start += cycles
    tiles = [zp.TileProfile(physical_tile=0, samples=samples)]
    if odd:
        step = zp.ProfileStep(kind=zp.ProfileStepKind.Compute, kernel="odd")
        tiles += [zp.TileProfile(physical_tile=9, samples=[zp.CycleSample(step=step, start_cycle=a, end_cycle=b)
                                                           for a, b in ((200, 300), (100, 200), (300, 400), (250, 260))]),
                  zp.TileProfile(physical_tile=10, samples=[zp.CycleSample(step=step, start_cycle=a, end_cycle=b)
                                                            for a, b in ((100, 50), (200, 300))]),
                  zp.TileProfile(physical_tile=11, samples=[zp.CycleSample(step=step, start_cycle=a, end_cycle=b)
                                                            for a, b in ((2**32 - 16, 16), (8, 32), (32, 48), (40, 48))])]
    zp.ProfileReport(clock_hz=clock_hz, tiles=tiles).write_file(path)


ODD_MESSAGES = [
    ("out_of_order", 2, "tile 9, sample 1: starts at cycle 100, 100 cycles before the previous sample's start 200; "
                        "read as a counter wrap, 4294967196 cycles later (2 such samples in all)"),
    ("long_step", 1, "tile 10, sample 0: ends at cycle 50, before its start 100; read as a step of 4294967246 cycles"),
    ("overlapping", 2, "tile 11, sample 1: starts at cycle 8, 8 cycles before the previous sample's end 16; read as "
                       "overlapping it, those cycles counted in both (2 such samples in all)"),
]


@pytest.fixture(scope="module")
def nightly(tmp_path_factory):
    """What a nightly gate meets: twenty baseline runs, a truncated and an empty candidate, a candidate at
    half the clock that takes 10% fewer cycles (so 80% more time), one without a clock, a run without
    samples, one without copy's and one with odd samples."""
    folder = tmp_path_factory.mktemp("nightly")
    for i in range(20):
        write_run(folder / f"base{i:02}.zprof", seed=i)
    whole = (folder / "base00.zprof").read_bytes()
    (folder / "truncated.zprof").write_bytes(whole[:len(whole) // 2])
    (folder / "empty.zprof").write_bytes(b"")
    write_run(folder / "slow_clock.zprof", clock_hz=500_000_000, scale=0.9, seed=20)
    write_run(folder / "no_clock.zprof", clock_hz=0, seed=22)
    zp.ProfileReport(clock_hz=1_000_000_000).write_file(folder / "no_samples.zprof")
    write_run(folder / "no_copy.zprof", seed=23, kernels=("gemm",))
    write_run(folder / "odd.zprof", seed=21, odd=True)
    return folder


def baseline_of(folder):
    return sorted(folder.glob("base*.zprof"))


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_a_gate_that_cannot_read_a_candidate_or_compares_nothing_never_passes(client, nightly):
    address = client.scheduler.address
    base, truncated, empty, no_samples, no_copy, missing = (nightly / f"{n}.zprof" for n in (
        "base*", "truncated", "empty", "no_samples", "no_copy", "missing"))
    unreadable = "CapnpError"
    cases = [  # baseline, candidates, exit status, the errors (report, kind, role), what standard error says
        ([base], [truncated, empty], 2, [(truncated, unreadable, "candidate"), (empty, unreadable, "candidate")],
         "error: nothing was compared: no candidate could be read"),
        ([base], [truncated, nightly / "base03.zprof"], 2, [(truncated, unreadable, "candidate")], None),
        ([base], [truncated, no_samples], 2, [(truncated, unreadable, "candidate"),
                                                    (no_samples, "NoSamples", "candidate")],
         "error: nothing was compared: no candidate has a sample"),
        ([base, truncated], [truncated], 2, [(truncated, unreadable, "baseline"), (truncated, unreadable, "candidate")],
         "error: nothing was compared: no candidate could be read"),
        ([base], [no_copy], 0, [], f'warning: compare: {no_copy}: no kernel "copy", which every baseline run has: '
                                   "counted as 0"),
        ([base], [missing, nightly], 2, [(missing, "IoError", "candidate"), (nightly, "IoError", "candidate")],
         "error: nothing was compared: no candidate could be read"),
    ]
    for baseline, candidates, status, errors, said in cases:
        flags = [arg for b in baseline for arg in ("--baseline", b)]
        run = fleet_command("compare", *flags, *candidates, "--format", "json", "--scheduler", address)
        document = conforms(json.loads(run.stdout))
        assert run.returncode == status, (candidates, run.stderr)
        assert [(e["report"], e["error"], e["role"]) for e in document["errors"]] == [
            (str(r), kind, role) for r, kind, role in errors]
        for report, _, _ in errors:  # each said once, whatever its roles
            assert run.stderr.count(f"zebpkg-fleet: error: {report}: ") == 1, run.stderr
        if said:
            assert run.stderr.count(f"zebpkg-fleet: {said}\n") == 1, run.stderr
        shown = {str(c) for c in candidates} - {str(r) for r, _, _ in errors}
        assert {row["candidate"] for row in document["rows"]} == shown
    # (the last case's) reports that cannot be opened, in zebpkg's words
    for report in (missing, nightly):
        theirs = subprocess.run([os.environ["ZEBPKG"], "profile", "summary", str(report)], capture_output=True,
                                text=True).stderr
        assert theirs.startswith("zebpkg: error: ") and theirs.replace("zebpkg: ", "zebpkg-fleet: ", 1) in run.stderr
    # A baseline of nothing to compare against is trouble, and says why.
    run = fleet_command("compare", "--baseline", no_samples, no_copy, "--scheduler", address)
    assert (run.returncode, run.stdout) == (2, ""), run.stderr
    assert run.stderr.endswith("zebpkg-fleet: error: no baseline report has a sample\n"), run.stderr


def test_a_run_at_another_clock_is_judged_in_time_and_said_so(client, nightly):
    base, slow = baseline_of(nightly), nightly / "slow_clock.zprof"
    timed = fleet.compare(base, [slow], client=client)
    assert (timed.measure, timed.unit) == ("time", "us")
    assert timed.notes == [f"{slow}: ran at 500000000 Hz, the baseline at 1000000000 Hz: compared in time (us)"]
    rows = timed.rows.set_index("group")
    assert rows["regressed"].all() and ((rows["change_percent"] - 80).abs() < 0.2).all()
    assert (rows["cycles"] < 0.91 * rows["baseline_median"] * 1000).all()  # (a median of microseconds at 1 GHz)
    counted = fleet.compare(base, [slow], client=client, measure="cycles")
    assert not counted.rows["regressed"].any()
    assert counted.notes == [f"{slow}: ran at 500000000 Hz, the baseline at 1000000000 Hz: compared in cycles, "
                             "which last differently"]
    # A run without a clock cannot be compared in time: it is trouble, and changes how no other run is judged.
    no_clock = nightly / "no_clock.zprof"
    for candidates, measure in (([no_clock, slow], "auto"), ([no_clock], "auto"), ([no_clock], "time")):
        beside = fleet.compare(base, candidates, client=client, measure=measure)
        assert beside.measure == "time"
        assert beside.errors.values.tolist() == [[str(no_clock), "UnknownClock", "ran at an unknown clock (0 Hz), so "
                                                  "its time cannot be computed; --in cycles compares cycles anyway",
                                                  "candidate"]]
        assert beside.rows.equals(timed.rows) if slow in candidates else beside.rows.empty
    anyway = fleet.compare(base, [no_clock], client=client, measure="cycles")
    assert anyway.errors.empty and len(anyway.rows) == 2
    assert anyway.notes == [f"{no_clock}: ran at an unknown clock (0 Hz), the baseline at 1000000000 Hz: compared "
                            "in cycles, which last differently"]

    # A summary adds no cycles of two clocks.
    both = fleet.fleet_summary(base + [slow], client=client)
    alone = fleet.fleet_summary(base, client=client)
    gemm = both.groups[both.groups["group"] == "gemm"].set_index("clock_hz")
    assert sorted(gemm.index) == [500_000_000, 1_000_000_000] and not alone.notes
    assert gemm.loc[1_000_000_000, "cycles"] == alone.groups.set_index("group").loc["gemm", "cycles"]
    assert both.notes == [f"the reports ran at 2 clocks (500000000 Hz: 1 report ({slow}); 1000000000 Hz: 20 "
                          f"reports ({base[0]}, ...)): cycles that last differently are not added, each clock's are "
                          "a row of their own"]


def test_estimates_are_shown_to_the_digits_they_have():
    from zeb_package.fleet_command import _significant

    below = histogram.EXACT_BELOW
    # value, the group's least and greatest duration, what is shown: never outside them once rounded
    for value, least, greatest, shown in (
            (7.0, 7, 7, "7"), (below - 1.0, 0, 99, f"{below - 1}"), (below + 0.5, 0, 99, f"~{below + 0.5:.1f}"),
            (10077.5, 9950, 10200, "~10100"), (0.0, 0, 5, "0"), (1007.0, 1000, 1007, "~1007"),
            (1005.5, 1005, 1007, "~1007"), (1094.5, 1094, 2000, "~1094"), (3000.0, 3000, 3000, "3000"),
            (123555.0, 123555, 123555, "123555"), (10049.0, 9950, 10049, "~10000")):
        assert _significant(value, least, greatest) == shown, value
    # A change in percent: never "+0.00" for one that is not none (a regression of one cycle in a million).
    from zeb_package.fleet_command import _percent
    for value, shown in ((0.0, "+0.00"), (12.345, "+12.35"), (0.0001, "+0.0001"), (-0.004, "-0.004"),
                         (1e-8, "+1.0e-08"), (float("nan"), "-")):
        assert _percent(value) == shown, value


def test_percentiles_lie_within_the_samples_and_are_exact_when_all_are_alike(client, nightly):
    base = baseline_of(nightly)
    durations = [s.end_cycle - s.start_cycle for p in base for t in zp.ProfileReport.read_file(p).tiles
                 for s in t.samples if s.step.kernel == "gemm"]
    rows = fleet.fleet_summary(base, client=client).groups.set_index("group")
    assert (rows.loc["gemm", "min"], rows.loc["gemm", "max"]) == (min(durations), max(durations))
    for q in fleet.PERCENTILES:
        assert min(durations) <= rows.loc["gemm", f"p{q}"] <= max(durations)
        assert abs(rows.loc["gemm", f"p{q}"] - exact_percentile(durations, q)) <= histogram.RELATIVE_ERROR * 10_049
        assert rows.loc["copy", f"p{q}"] == 3000
    if "ZEBPKG" in os.environ:
        run = fleet_command("summary", nightly / "base*.zprof", "--scheduler", client.scheduler.address)
        assert run.returncode == 0, run.stderr
        lines = [line.split() for line in run.stdout.splitlines()]
        assert lines[0] == ["group", "samples", "cycles", "min", "max", "p50", "p95", "p99"]
        assert lines[2] == ["copy", "1000", "3000000", "3000", "3000", "3000", "3000", "3000"]
        # gemm's estimates, marked, to the three digits their 0.99% leaves them
        assert all(p.startswith("~") and 9950 <= int(p[1:]) <= 10049 for p in lines[1][5:]), lines[1]
        assert all(p[1:].endswith("0") or p[1:] in ("9950", "10049") for p in lines[1][5:]), lines[1]


def test_odd_samples_are_said_once_for_each_report_and_kind(client, nightly):
    base, odd = baseline_of(nightly), nightly / "odd.zprof"
    expected = [{"report": str(odd), "kind": kind, "samples": count, "message": message}
                for kind, count, message in ODD_MESSAGES]
    no_samples = nightly / "no_samples.zprof"
    summary = fleet.fleet_summary(base[:2] + [odd, no_samples], client=client)
    assert summary.odd_samples.to_dict("records") == expected
    # a report without a sample adds nothing, and is said of (a warning: it read)
    empty_said = (f"{no_samples}: the report holds no sample, as a run that crashed before its first step leaves it: "
                  "nothing of it is summarised")
    assert (summary.no_samples, summary.notes, summary.reports) == ([str(no_samples)], [empty_said], 4)
    # a report both in the baseline and a candidate is said of once
    assert fleet.compare(base + [odd], [odd], client=client).odd_samples.to_dict("records") == expected
    if "ZEBPKG" not in os.environ:
        return
    for command, fmt in ((["summary", odd, no_samples], "text"), (["summary", odd, no_samples], "json"),
                         (["compare", "--baseline", odd, odd], "json")):
        run = fleet_command(*command, "--format", fmt, "--scheduler", client.scheduler.address)
        assert run.returncode == 0, run.stderr
        for _, _, message in ODD_MESSAGES:
            assert run.stderr.count(f"zebpkg-fleet: warning: {odd}: {message}\n") == 1, run.stderr
        if command[0] == "summary":
            assert run.stderr.count(f"zebpkg-fleet: warning: summary: {empty_said}\n") == 1, run.stderr
        if fmt == "json":
            document = conforms(json.loads(run.stdout))
            assert document["odd_samples"] == expected
            assert document.get("no_samples", []) == ([str(no_samples)] if command[0] == "summary" else [])
    # in zebpkg's words
    said = subprocess.run([os.environ["ZEBPKG"], "profile", "summary", str(odd)], capture_output=True, text=True)
    assert said.stderr.splitlines() == [f"zebpkg: warning: {odd}: {message}" for _, _, message in ODD_MESSAGES]


def test_a_regression_is_said_with_the_digits_that_show_it(tmp_path):
    from zeb_package.fleet_command import _compare_text, _regressions

    def run(path, cycles):  # at 1.85 GHz: 1,849,907 cycles are 999.9497 us, one more 999.9503 us
        step = zp.ProfileStep(kind=zp.ProfileStepKind.Compute, kernel="k")
        zp.ProfileReport(clock_hz=1_850_000_000, tiles=[zp.TileProfile(physical_tile=0, samples=[
            zp.CycleSample(step=step, start_cycle=0, end_cycle=cycles)])]).write_file(path)

    for i in range(3):
        run(tmp_path / f"base{i}.zprof", 1_849_907)
    run(tmp_path / "slower.zprof", 1_849_908)
    comparison = fleet.compare(sorted(tmp_path.glob("base*.zprof")), [tmp_path / "slower.zprof"], measure="time")
    assert _regressions(comparison, "kernel") == [
        f'{tmp_path / "slower.zprof"}: kernel "k": 999.9503 us, above the baseline\'s limit of 999.9497 us']
    table = _compare_text(comparison, "kernel").splitlines()[1].split()
    assert table[-6:-2] == ["999.9503", "999.9497", "0.0000", "999.9497"], table  # measured, median, MAD, limit


def test_a_report_naming_a_tile_twice_is_said_once(client, nightly, tmp_path):
    twice = tmp_path / "twice.zprof"
    report = zp.ProfileReport.read_file(nightly / "base00.zprof")
    report.tiles.append(zp.TileProfile(physical_tile=0, samples=list(report.tiles[0].samples)))
    report.write_file(twice)
    said = f"{twice}: {zp.repeated_tile_text(0)}"
    base = baseline_of(nightly)[:3]
    summary = fleet.fleet_summary(base + [twice], client=client)
    assert summary.notes == [said]
    assert fleet.compare(base + [twice], [twice], client=client).notes == [said]  # once, though in both roles
    if "ZEBPKG" not in os.environ:
        return
    for command in (["summary", twice], ["compare", "--baseline", twice, *base, twice]):
        run = fleet_command(*command, "--scheduler", client.scheduler.address)
        assert run.returncode == 0, run.stderr
        assert run.stderr.count(f"{said}\n") == 1, run.stderr
