"""The fleet on Dask against a plain loop, over the same generated reports.

    python3 bench/fleet_bench.py PAIR_PROGRAM MODULE_DIR [REPORTS]

Writes REPORTS reports (default 1,000 of 64 tiles x 600 samples, about 4.5 MB
each) and reads them once so that every run finds them in the file cache;
then sums their histograms by kernel: in a plain loop in one process, and
with fleet_summary on a local cluster of 1 and of 2 single-threaded worker
processes (started and warmed up on a tenth of the reports before the
clock, as a cluster already running would be). The workers and the loop run
with the malloc settings zebpkg-fleet gives its workers (fleet.WORKER_MALLOC),
so that the comparison is of Dask's cost alone; the loop with Python's
defaults is shown too. Each figure is the median of three runs. The goals:
two workers at least 1.8x one; one worker within 10% of the loop; a worker's
peak after the whole fleet no more than one report (its bytes and columns)
above its peak after the tenth.

Then zeb_package.history over the same reports with a cache folder: the
first summarisation on 1 and on 2 workers (2 at least 1.7x 1), the history
from the warm cache (at most 3 s) and with one new report beside them (at
most the warm history plus what summarising that report alone takes).
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

RUNS = 3
LOOP = """
import glob, json, resource, sys, time
import pandas as pd
from zeb_package import fleet
paths = sorted(glob.glob(sys.argv[1] + "/*.zprof"))
start = time.perf_counter()
groups = fleet.groups_of(pd.concat([fleet.summarize(p, "kernel") for p in paths]))
print(json.dumps({"seconds": time.perf_counter() - start, "samples": int(groups["samples"].sum()),
                  "peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024}))
"""


def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def resident():
    import psutil
    return psutil.Process().memory_info().rss


def warm_up():
    import zeb_package.fleet  # noqa: F401  (what every task needs, imported before the clock)
    return resident()


def loop_run(folder, env):
    result = subprocess.run([sys.executable, "-c", LOOP, folder], check=True, capture_output=True, text=True, env=env)
    return json.loads(result.stdout)


def cluster_runs(paths, workers):
    import dask
    import distributed
    from zeb_package import fleet

    runs = []
    # As zebpkg-fleet starts its workers; no pausing, which would slow a run instead of showing its peak.
    with dask.config.set(fleet.worker_config()), dask.config.set({"distributed.worker.memory.pause": False}), \
            distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                                     dashboard_address=None, timeout=120) as cluster, \
            distributed.Client(cluster, timeout=120) as client:
        client.run(warm_up)
        fleet.fleet_summary(paths[:len(paths) // 10], by="kernel", client=client)
        tenth = client.run(peak_rss)
        for _ in range(RUNS):
            with distributed.get_task_stream(client) as stream:
                start = time.perf_counter()
                result = fleet.fleet_summary(paths, by="kernel", client=client)
                seconds = time.perf_counter() - start
            busy = sum(stop - begin for task in stream.data for action, begin, stop in
                       ((s["action"], s["start"], s["stop"]) for s in task["startstops"]) if action == "compute")
            runs.append({"seconds": seconds, "busy": busy, "samples": int(result.groups["samples"].sum()),
                         "tasks": len(stream.data)})
        peaks = client.run(peak_rss)
    return runs, max(tenth.values()), max(peaks.values())


def history_runs(paths, new_report):
    """The history's seconds on clusters of 1 and 2 workers: the first
    summarisation into an empty cache (each), then, on 2, from the warm
    cache, and with `new_report` added; and summarising that one alone."""
    import distributed
    from zeb_package import history

    def timed(work):
        start = time.perf_counter()
        work()
        return time.perf_counter() - start

    runs, figures = history.runs_of(paths), {}
    for workers in (1, 2):
        with tempfile.TemporaryDirectory() as cache, distributed.LocalCluster(
                n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1", dashboard_address=None,
                timeout=120) as cluster, distributed.Client(cluster, timeout=120) as client:
            client.run(warm_up)
            history.history(runs[:10], client=client)  # (no cache: the workers' imports, before the clock)
            figures[f"first on {workers}"] = timed(lambda: history.history(runs, client=client, cache=cache))
            if workers == 2:
                figures["warm"] = statistics.median(
                    timed(lambda: history.history(runs, client=client, cache=cache)) for _ in range(RUNS))
                grown = runs + history.runs_of([new_report])
                figures["warm and one new"] = timed(lambda: history.history(grown, client=client, cache=cache))
    figures["one alone"] = timed(lambda: history._summarise(new_report, "kernel"))
    return figures


def main():
    pair, module_dir = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    sys.path.insert(0, module_dir)
    env = dict(os.environ, PYTHONPATH=module_dir)
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([pair, "reports", folder, str(count), "64", "600"], check=True)
        paths = sorted(os.path.join(folder, name) for name in os.listdir(folder))
        total = sum(os.path.getsize(p) for p in paths)
        for path in paths:  # into the file cache, for every contender alike
            with open(path, "rb") as f:
                while f.read(1 << 20):
                    pass
        import zeb_package as zp
        with zp.ProfileReportView.open(paths[0]) as view:
            one_samples = sum(len(tile.samples) for tile in view.tiles)
        one_report = os.path.getsize(paths[0])
        one_columns = one_samples * 45

        from zeb_package import fleet
        loops = [loop_run(folder, dict(env, **fleet.WORKER_MALLOC)) for _ in range(RUNS)]
        loop = statistics.median(r["seconds"] for r in loops)
        default_loop = statistics.median(loop_run(folder, env)["seconds"] for _ in range(RUNS))
        clusters = {n: cluster_runs(paths, n) for n in (1, 2)}
        # A report of new content (one sample a cycle longer), as tonight's would be.
        report = zp.ProfileReport.read_file(paths[0])
        report.tiles[0].samples[0].end_cycle += 1
        new_report = os.path.join(folder, "zz_tonight.zprof")
        report.write_file(new_report)
        histories = history_runs(paths, new_report)

    expected = loops[0]["samples"]
    print(f"Fleet summary by kernel of {count} reports ({total / 1e9:.2f} GB, {one_report / 1e6:.1f} MB and "
          f"{one_samples} samples each), medians of {RUNS} runs")
    print(f"{'contender':22} {'seconds':>8} {'reports/s':>10} {'MB/s/worker':>12} {'overhead/report':>16} "
          f"{'peak/worker':>12}")
    print(f"{'plain loop':22} {loop:8.2f} {count / loop:10.1f} {total / loop / 1e6:12.1f} {'':>16} "
          f"{statistics.median(r['peak'] for r in loops) / 2**20:9.0f} MiB")
    print(f"{'  (Python malloc)':22} {default_loop:8.2f} {count / default_loop:10.1f} "
          f"{total / default_loop / 1e6:12.1f}")
    seconds = {}
    failed = False
    for workers, (runs, tenth, peak) in clusters.items():
        if any(r["samples"] != expected for r in runs):
            print(f"{workers} worker(s): a different total of samples than the loop's")
            failed = True
        seconds[workers] = statistics.median(r["seconds"] for r in runs)
        # Worker time not spent in a task: the scheduler's and the transfers' share, per report.
        overhead = statistics.median((workers * r["seconds"] - r["busy"]) / count for r in runs)
        print(f"{f'{workers} worker(s)':22} {seconds[workers]:8.2f} {count / seconds[workers]:10.1f} "
              f"{total / seconds[workers] / workers / 1e6:12.1f} {overhead * 1e3:13.2f} ms "
              f"{peak / 2**20:9.0f} MiB")
        grown = peak - tenth
        bound = one_report + one_columns
        met = grown <= bound
        failed |= not met
        print(f"{'':22} peak after all over the peak after a tenth ({tenth / 2**20:.0f} MiB): "
              f"{grown / 2**20:.1f} MiB {'<=' if met else '> '} one report and its columns ({bound / 2**20:.1f} MiB)")
    speedup = seconds[1] / seconds[2]
    against_loop = seconds[1] / loop
    print(f"2 workers against 1: {speedup:.2f}x ({'>=' if speedup >= 1.8 else '< '} 1.8x); "
          f"1 worker against the loop: {against_loop:.2f}x ({'<=' if against_loop <= 1.1 else '> '} 1.10x)")
    failed |= speedup < 1.8 or against_loop > 1.1
    first = histories["first on 1"] / histories["first on 2"]
    bound = histories["warm"] + histories["one alone"]
    print(f"history of {count} reports: first summarisation {histories['first on 1']:.2f} s on 1 worker, "
          f"{histories['first on 2']:.2f} s on 2 ({first:.2f}x, {'>=' if first >= 1.7 else '< '} 1.7x); from the warm "
          f"cache {histories['warm']:.2f} s ({'<=' if histories['warm'] <= 3 else '> '} 3 s); with one new report "
          f"{histories['warm and one new']:.2f} s ({'<=' if histories['warm and one new'] <= bound else '> '} "
          f"{bound:.2f} s, the warm history and {histories['one alone']:.2f} s to summarise it alone)")
    failed |= first < 1.7 or histories["warm"] > 3 or histories["warm and one new"] > bound
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
