"""The report jobs of two zebpkg binaries, timed side by side on one report.

  report_jobs.py BASE_ZEBPKG NEW_ZEBPKG REPORT [--runs N] [--base-name NAME] [--new-name NAME]
                 [--report-name NAME] [--outputs DIR]

Each job runs as a whole process (start included), its output written in DIR
(default: a temporary directory) and removed after each run. On 2 cores the
two binaries take turns, run by run (each run's first binary swapped with the
next's, so that a drift of the machine falls on both); on 8 cores the new one
runs alone, for how it scales. Every run is timed from
spawn to exit, and its peak resident memory comes from wait4's rusage. The
table shows the minimum and the median of the runs; ratios are of minima, the
figure least disturbed by whatever else the machine runs. A figure that
misses its goal is marked with !.
"""

import argparse
import dataclasses
import glob
import os
import statistics
import sys
import tempfile
import time

MIB = 1 << 20


@dataclasses.dataclass(frozen=True)
class Job:
    name: str
    args: list[str]  # zebpkg's arguments; {report} and {out} are filled in
    scaling_goal: float | None  # new 8-core time / new 2-core time


JOBS = [
    Job("profile summary", ["profile", "summary", "{report}"], 0.45),
    Job("profile heatmap", ["profile", "heatmap", "{report}", "-o", "{out}.png"], 0.45),
    Job("profile barriers", ["profile", "barriers", "{report}"], 0.45),
    Job("profile pprof", ["profile", "pprof", "{report}", "-o", "{out}.pb.gz"], 0.45),
    Job("profile pprof --labels all", ["profile", "pprof", "{report}", "--labels", "all", "-o", "{out}.pb.gz"], None),
    Job("profile trace", ["profile", "trace", "{report}", "-o", "{out}.json"], 0.6),
    Job("profile trace --format perfetto", ["profile", "trace", "{report}", "--format", "perfetto", "-o",
                                            "{out}.pftrace"], 0.6),
    Job("report", ["report", "{report}", "-o", "{out}.html"], None),
]
SPEED_GOAL = 1.05  # new 2-core time / base 2-core time
# The page against the heatmap it holds: time ratio and extra peak.
PAGE, HEATMAP = "report", "profile heatmap"
PAGE_TIME_GOAL = 1.2
PAGE_PEAK_GOAL = 64 * MIB


@dataclasses.dataclass
class Runs:
    seconds: list[float] = dataclasses.field(default_factory=list)
    peak: int = 0  # bytes, the largest of the runs
    failure: str = ""

    def best(self) -> float | None:
        return None if self.failure or not self.seconds else min(self.seconds)


def run_once(binary: str, job: Job, report: str, outputs: str, runs: Runs) -> None:
    """Runs the job once and adds its time and peak to runs (or its failure)."""
    out = os.path.join(outputs, "out")
    argv = [binary] + [a.format(report=report, out=out) for a in job.args]
    errors = os.path.join(outputs, "stderr")
    with open(os.devnull, "wb") as null, open(errors, "wb") as err:
        start = time.perf_counter()
        try:
            pid = os.posix_spawn(binary, argv, os.environ,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, null.fileno(), 1),
                                               (os.POSIX_SPAWN_DUP2, err.fileno(), 2)])
        except OSError as error:
            runs.failure = f"cannot run {binary}: {error.strerror}"
            return
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
    for output in glob.glob(glob.escape(out) + ".*"):
        os.remove(output)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        with open(errors, errors="replace") as err:
            first = err.readline().strip()
        runs.failure = (f"exit {code}" if code > 0 else f"killed by signal {-code}") + (f": {first}" if first else "")
        return
    runs.seconds.append(elapsed)
    runs.peak = max(runs.peak, usage.ru_maxrss * 1024)


def cpu_sets() -> tuple[list[int], list[int], str]:
    """The first 2 and the first 8 CPUs this process may run on, and a note
    where it has fewer."""
    allowed = sorted(os.sched_getaffinity(0))
    two, eight = allowed[:2], allowed[:8]
    note = ""
    if len(eight) < 8:
        note = f"this machine lets it run on {len(allowed)} CPUs: '8 cores' is {len(eight)} here"
    return two, eight, note


def measure(base: str, new: str, report: str, outputs: str, count: int) -> dict[tuple[str, str, str], Runs]:
    """Runs of every job, by (job, binary's role, cores)."""
    two, eight, _ = cpu_sets()
    runs: dict[tuple[str, str, str], Runs] = {}
    for cores, cpus, binaries in (("2", two, [("base", base), ("new", new)]), ("8", eight, [("new", new)])):
        # Children inherit the mask; zebpkg's default thread count is its size.
        os.sched_setaffinity(0, cpus)
        for job in JOBS:
            print(f"  {cores} cores: {job.name}", file=sys.stderr, flush=True)
            for i in range(count):
                for role, binary in binaries[i % 2:] + binaries[:i % 2]:
                    r = runs.setdefault((job.name, role, cores), Runs())
                    if not r.failure:
                        run_once(binary, job, report, outputs, r)
    return runs


def marked(text: str, misses: bool) -> str:
    return text + ("!" if misses else " ")


def ratio(a: float | None, b: float | None, goal: float | None = None) -> str:
    if a is None or b is None:
        return "-"
    value = a / b
    # Three decimals, so that a value just past its goal does not print as the goal itself.
    return marked(f"{value:.3f}", goal is not None and value > goal)


def time_cell(r: Runs) -> str:
    if r.failure:
        return "failed"
    return f"{min(r.seconds):.3f} ({statistics.median(r.seconds):.3f})"


def peak_cell(r: Runs) -> str:
    return "-" if r.failure else f"{r.peak / MIB:.0f}"


def page_cells(runs: dict[tuple[str, str, str], Runs]) -> tuple[str, str]:
    """The page against the heatmap, on 2 and on 8 cores: time ratio, extra peak."""
    times, peaks = [], []
    for cores in ("2", "8"):
        page, heatmap = runs[(PAGE, "new", cores)], runs[(HEATMAP, "new", cores)]
        times.append(ratio(page.best(), heatmap.best(), PAGE_TIME_GOAL).strip())
        if page.failure or heatmap.failure:
            peaks.append("-")
        else:
            extra = page.peak - heatmap.peak
            peaks.append(marked(f"{extra / MIB:+.0f}", extra > PAGE_PEAK_GOAL).strip())
    return " / ".join(times), " / ".join(peaks) + " MiB"


def print_table(runs: dict[tuple[str, str, str], Runs], header: str) -> None:
    print(header)
    row = "{:<32} {:>15} {:>15} {:>8} {:>15} {:>7} {:>9} {:>9} {:>9} {:>15} {:>17}"
    print(row.format("job", "base 2c s", "new 2c s", "new/base", "new 8c s", "8c/2c", "base peak", "new peak",
                     "8c peak", "page/heatmap", "page-heatmap peak").rstrip())
    for job in JOBS:
        base, new, new8 = (runs[(job.name, role, cores)] for role, cores in (("base", "2"), ("new", "2"), ("new", "8")))
        page_time, page_peak = page_cells(runs) if job.name == PAGE else ("", "")
        print(row.format(job.name, time_cell(base), time_cell(new), ratio(new.best(), base.best(), SPEED_GOAL),
                         time_cell(new8), ratio(new8.best(), new.best(), job.scaling_goal), peak_cell(base),
                         peak_cell(new), peak_cell(new8), page_time, page_peak).rstrip())
    for job in JOBS:
        for role, cores in (("base", "2"), ("new", "2"), ("new", "8")):
            failure = runs[(job.name, role, cores)].failure
            if failure:
                print(f"{job.name}, {role} on {cores} cores: {failure}")


def scaling_goals() -> str:
    """The 8c/2c goals in words: <= 0.45 (profile summary, ...), ..."""
    goals: dict[float, list[str]] = {}
    for job in JOBS:
        if job.scaling_goal is not None:
            goals.setdefault(job.scaling_goal, []).append(job.name)
    return ", ".join(f"<= {goal} ({', '.join(names)})" for goal, names in goals.items())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base")
    parser.add_argument("new")
    parser.add_argument("report")
    parser.add_argument("--runs", type=int, default=7, help="runs of each job by each binary on each set of cores")
    parser.add_argument("--base-name", default="base")
    parser.add_argument("--new-name", default="new")
    parser.add_argument("--report-name", help="what the report is, for the table's heading (default: its path)")
    parser.add_argument("--outputs", help="where the jobs write (default: a temporary directory)")
    options = parser.parse_args()
    if options.runs < 1:
        parser.error("--runs: at least 1")
    if not os.path.isfile(options.report):
        parser.error(f"{options.report}: no such report")
    two, eight, note = cpu_sets()
    with tempfile.TemporaryDirectory() as temporary:
        runs = measure(options.base, options.new, options.report, options.outputs or temporary, options.runs)
    header = [
        f"report jobs on {options.report_name or options.report} ({os.path.getsize(options.report) / MIB:.1f} MiB): "
        f"base {options.base_name}, new {options.new_name}",
        f"{options.runs} runs each, alternating on 2 cores (CPUs {','.join(map(str, two))}); "
        f"the new alone on 8 (CPUs {','.join(map(str, eight))})" + (f"; {note}" if note else ""),
        "seconds: min (median); ratios of minima; peaks in MiB (the largest run's resident set); "
        "! misses its goal",
        f"goals: new/base <= {SPEED_GOAL}; 8c/2c {scaling_goals()};",
        f"  page/heatmap <= {PAGE_TIME_GOAL} and page-heatmap peak <= {PAGE_PEAK_GOAL // MIB} MiB "
        "(2 cores / 8 cores)",
    ]
    print_table(runs, "\n".join(header))
    return 0


if __name__ == "__main__":
    sys.exit(main())
