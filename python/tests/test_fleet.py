"""The fleet's summaries: mergeable histograms whose percentiles keep their
stated error, and totals equal to zebpkg profile summary's."""
import concurrent.futures
import json
import os
import pathlib
import random
import subprocess
import time

import numpy as np
import pytest

import zeb_package as zp

pd = pytest.importorskip("pandas")
from zeb_package import fleet, histogram  # noqa: E402  (after pandas is known to be there)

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
        if greatest < 50:
            assert least == greatest and value == least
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
        assert (mine.samples, mine.cycles) == (row["count"], row["total_cycles"])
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
    with pytest.raises(ValueError, match="by: one of kind, kernel"):
        fleet.summarize(tmp_path / "a.zprof", "colour")


# ---------------------------------------------------------------- on a cluster
@pytest.fixture(scope="module")
def client():
    """A local cluster of two worker processes on the loopback address, stopped at the end."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0", timeout=60) as cluster:
        with distributed.Client(cluster, timeout=60) as connected:
            yield connected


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
    rows, errors = fleet.compare(baseline, [tmp_path / "slower.zprof", tmp_path / "usual.zprof"], by="kernel",
                                 client=client)
    assert errors.empty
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
SCHEMA = pathlib.Path(__file__).resolve().parents[2] / "schema" / "zebpkg.schema.json"


def fleet_command(*args):
    command = os.path.join(os.path.dirname(os.environ["ZEBPKG"]), "zebpkg-fleet")
    return subprocess.run([command, *map(str, args)], capture_output=True, text=True, timeout=300)


def conforms(document):
    jsonschema = pytest.importorskip("jsonschema")
    jsonschema.validate(document, json.loads(SCHEMA.read_text()))
    return document


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_the_command_on_a_scheduler_gives_the_libraries_answer(client, fleet_dir, tmp_path):
    address = client.scheduler.address
    run = fleet_command("summary", fleet_dir / "*.zprof", "--by", "kind", "--format", "json", "--scheduler", address)
    assert run.returncode == 0, run.stderr
    document = conforms(json.loads(run.stdout))
    expected = fleet.fleet_summary(sorted(fleet_dir.glob("*.zprof")), by="kind", client=client)
    assert document["reports"] == 18 and len(document["errors"]) == 2
    assert document["rows"] == [dict(row) for row in expected.groups.to_dict(orient="records")]

    write_report(tmp_path / "slower.zprof", range(3), seed=11, gemm_scale=1.5)
    gate = fleet_command("compare", "--baseline", fleet_dir / "run0*.zprof", tmp_path / "slower.zprof",
                         "--format", "json", "--scheduler", address)
    assert gate.returncode == 1, gate.stderr
    assert conforms(json.loads(gate.stdout))["regressions"] == 1
    assert "slower.zprof: kernel 'gemm'" in gate.stderr
    passed = fleet_command("compare", "--baseline", fleet_dir / "run0*.zprof", fleet_dir / "run05.zprof",
                           "--format", "csv", "--scheduler", address)
    assert passed.returncode == 0, passed.stderr
    assert passed.stdout.startswith("candidate,group,cycles,")
    missing = fleet_command("summary", tmp_path / "none*.zprof", "--scheduler", address)
    assert missing.returncode == 2 and "no report matches" in missing.stderr


@pytest.mark.skipif("ZEBPKG" not in os.environ, reason="zebpkg-fleet is not installed beside the package")
def test_the_command_starts_a_local_cluster_of_its_own(fleet_dir):
    run = fleet_command("summary", fleet_dir / "run01.zprof", fleet_dir / "truncated.zprof", "--by", "tile")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split()[:6] == ["group", "samples", "cycles", "p50", "p95", "p99"]
    assert "truncated.zprof: CapnpError" in run.stderr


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
            assert run.returncode == 0, run.stderr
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
