"""Fleets of runs: each report summarised with mergeable histograms, so that
the summaries of thousands of reports add up to the fleet's.

A report's summary (summarize) is a pandas DataFrame in long form, one row
per group and histogram bucket that holds samples:

    report    str    the report's path, as given
    clock_hz  uint64 the report's clock (0: unknown)
    group     str    the group's key: a kind's name, kernel or operation name,
              or int tile, phase or epoch number (as `zebpkg profile summary --by`)
    bucket    int16  the bucket of the samples' durations (zeb_package.histogram)
    samples   int64  samples of the group in the bucket
    cycles    uint64 their cycles, exactly
    min, max  uint32 their least and greatest duration, exactly

A group's count, total cycles, least and greatest duration come exactly from
its rows; its percentiles from its buckets (groups_of), within
histogram.RELATIVE_ERROR and never outside the bucket's least and greatest
duration. Cycles of different clocks last differently: groups_of keeps each
clock's rows apart.
"""

import collections
import functools
import os
import sys

import numpy as np
import pandas as pd  # type: ignore[import]  # (Debian's pandas carries no type information)

import zeb_package as zp
from . import histogram
from .groupings import GROUPINGS

COLUMNS = {"report": "object", "clock_hz": "uint64", "group": "object", "bucket": "int16", "samples": "int64",
           "cycles": "uint64", "min": "uint32", "max": "uint32"}
PERCENTILES = (50, 95, 99)
GROUP_COLUMNS = ["group", "clock_hz", "samples", "cycles", "min", "max"] + [f"p{q}" for q in PERCENTILES]
ODD_COLUMNS = ["report", "kind", "samples", "message"]


def task_threads():
    """The threads a task's work on a report takes: inside a Dask worker,
    whose threads are its parallelism, the task's own (1); elsewhere the
    machine's cores (0)."""
    try:
        from distributed import get_worker
        get_worker()
        return 1
    except (ImportError, ValueError):
        return 0


def _open(path):
    """A report's view, its opening check on task_threads()."""
    return zp.ProfileReportView.open(path, check_threads=task_threads())


def _group_codes(columns, names, by):
    """Each sample's group as a code, and the key each code stands for."""
    if by in ("kernel", "operation"):
        return columns[by].astype(np.int64), list(names[by])
    if by == "kind":
        kinds = {int(k): k.name for k in zp.ProfileStepKind.__members__.values()}
        highest = max(max(kinds), int(columns["kind"].max()) if len(columns["kind"]) else 0)
        return columns["kind"].astype(np.int64), [kinds.get(v, str(v)) for v in range(highest + 1)]
    keys, codes = np.unique(columns[by], return_inverse=True)
    return codes.astype(np.int64), [int(k) for k in keys]


def _check_by(by):
    if by not in GROUPINGS:
        raise ValueError(f"by: one of {', '.join(GROUPINGS)}, not {by!r}")


# A report read: its summary without the path, its clock, its odd samples
# (rows of ODD_COLUMNS), what is said of a tile it names twice (a line for
# people, or None) and, where asked for, each group's cycles on each tile
# (TILE_COLUMNS; else None).
_Report = collections.namedtuple("_Report", "part clock odd repeated tiles", defaults=(None,))
TILE_COLUMNS = {"group": "object", "tile": "uint32", "cycles": "uint64"}


def _per_tile(codes, keys, tiles, durations):
    """Each group's cycles on each tile that ran it (TILE_COLUMNS), exactly."""
    pair = codes.astype(np.uint64) << np.uint64(32) | tiles.astype(np.uint64)
    order = np.argsort(pair, kind="stable")
    pair = pair[order]
    starts = np.flatnonzero(np.r_[True, pair[1:] != pair[:-1]]) if len(pair) else np.zeros(0, np.int64)
    cycles = np.add.reduceat(durations[order].astype(np.uint64), starts) if len(pair) else np.zeros(0, np.uint64)
    first = pair[starts]
    return pd.DataFrame({"group": pd.Series([keys[g] for g in (first >> np.uint64(32)).astype(np.int64)],
                                            dtype="object"),
                         "tile": (first & np.uint64(0xFFFFFFFF)).astype(np.uint32), "cycles": cycles})


def _read(path, by, tiles=False):
    """One report's _Report, from one opening; with `tiles`, its groups' cycles per tile too."""
    with _open(path) as view:
        clock = view.clock_hz
        odd = view.odd_samples()
        repeated = view.repeated_tile()
        columns, names = view.samples_table_with_names()
    codes, keys = _group_codes(columns, names, by)
    durations = columns["duration"]
    per_tile = _per_tile(codes, keys, columns["tile"], durations) if tiles else None
    # Samples sorted by (group, bucket); each run of one pair is a row.
    pair = codes * histogram.BUCKETS + histogram.bucket_of(durations)
    order = np.argsort(pair, kind="stable")
    pair, durations = pair[order], durations[order]
    starts = np.flatnonzero(np.r_[True, pair[1:] != pair[:-1]]) if len(pair) else np.zeros(0, np.int64)

    def each_row(ufunc, dtype):
        return ufunc.reduceat(durations.astype(dtype, copy=False), starts) if len(pair) else np.zeros(0, dtype)

    first = pair[starts]
    part = pd.DataFrame({
        "clock_hz": np.full(len(starts), clock, dtype=np.uint64),
        "group": pd.Series([keys[g] for g in first // histogram.BUCKETS], dtype="object"),
        "bucket": (first % histogram.BUCKETS).astype(np.int16),
        "samples": np.diff(np.r_[starts, len(pair)]).astype(np.int64),
        "cycles": each_row(np.add, np.uint64),
        "min": each_row(np.minimum, np.uint32),
        "max": each_row(np.maximum, np.uint32),
    })
    return _Report(part, clock, [dict(report=str(path), **{k: note[k] for k in ODD_COLUMNS[1:]}) for note in odd],
                   None if repeated is None else f"{path}: {zp.repeated_tile_text(repeated)}", per_tile)


def summarize(path, by="kernel"):
    """One report's summary by `by` (one of GROUPINGS), with mergeable
    histograms of its samples' durations (see the module's text)."""
    _check_by(by)
    part = _read(path, by).part
    part.insert(0, "report", pd.Series([str(path)] * len(part), dtype="object"))
    return part


def groups_of(summary):
    """Per group and clock of one or many summaries (their histograms added):
    samples, total cycles, least and greatest duration, and the p50, p95 and
    p99 of the durations (float cycles, within histogram.RELATIVE_ERROR and
    clamped into the least and greatest duration of their bucket: exact
    where a bucket's samples are all equal), most cycles first. Groups of
    reports at different clocks are rows of their own."""
    merged = _added(summary)
    rows = []
    for (clock, group), part in merged.groupby(["clock_hz", "group"], sort=False):
        least, greatest = part["min"].to_numpy(), part["max"].to_numpy()
        row = {"group": group, "clock_hz": int(clock), "samples": int(part["samples"].sum()),
               "cycles": int(part["cycles"].astype(object).sum()), "min": int(least.min()), "max": int(greatest.max())}
        for q in PERCENTILES:
            row[f"p{q}"] = histogram.percentile(part["bucket"].to_numpy(), part["samples"].to_numpy(), q,
                                                least=least, greatest=greatest)
        rows.append(row)
    table = pd.DataFrame(rows, columns=GROUP_COLUMNS)
    table = table.astype({"clock_hz": "uint64", "samples": "int64", "min": "uint32", "max": "uint32"})
    return table.sort_values(["cycles", "group", "clock_hz"], ascending=[False, True, True], key=None,
                             ignore_index=True)


def shown_group(key, by):
    """A group's key in a table for people, as zebpkg shows it: an empty
    kernel or operation name as "(no kernel)" or "(no operation)", and a
    name spelled like one of those in quotes, so that the two never merge.
    CSV and JSON keep keys as they are."""
    if by not in ("kernel", "operation"):
        return str(key)
    return zp.shown_name(key, by)


def quoted_group(key):
    """A group's key in a message, quoted as zebpkg quotes names ("gemm", "")."""
    return zp.quote_text(str(key))


def clocks_text(clocks):
    """The clocks some reports ran at, for people: {clock_hz: [report, ...]}
    as "1000000000 Hz: 20 reports (base/r00.zprof, ...); 500000000 Hz: 1
    report (slow.zprof)"."""
    return "; ".join(f"{zp.clock_text(hz)}: {len(paths)} report{'s' if len(paths) > 1 else ''} ({paths[0]}"
                     f"{', ...' if len(paths) > 1 else ''})" for hz, paths in sorted(clocks.items()))


# ---------------------------------------------------------------- many reports
# Reports are opened inside the tasks: paths travel, never views or records.

ERROR_COLUMNS = ["report", "error", "message"]


# Worker processes' malloc: arrays up to 64 MiB come from the heap, and up to
# 128 MiB of freed heap stays, where Dask's default gives back everything
# past 64 KiB at once. Each report's columns and their sorting are allocated
# afresh, and faulting those pages in again took as long as the work on a
# report of a few MB. Larger arrays (a large report's columns) are mapped
# and given back when freed, as before.
WORKER_MALLOC = {"MALLOC_MMAP_THRESHOLD_": str(64 << 20), "MALLOC_TRIM_THRESHOLD_": str(128 << 20)}


def worker_config():
    """Dask settings for worker processes started from here (a local cluster, a
    nanny): their environment with WORKER_MALLOC. Use with dask.config.set."""
    import dask

    environ = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}), **WORKER_MALLOC)
    return {"distributed.nanny.pre-spawn-environ": environ}


# A report that reads but holds no sample: what a run that crashed early leaves.
NO_SAMPLES_TEXT = zp.no_sample_text()


class ReportError(Exception):
    """Reports of the fleet that could not be read (errors="raise"), or
    nothing to compare: `errors` names the reports and their errors."""

    def __init__(self, message, errors=None):
        super().__init__(message)
        self.errors = errors if errors is not None else pd.DataFrame(columns=ERROR_COLUMNS)


def error_kind(error):
    """An error's kind as the module's exception class is named (CapnpError,
    IoError, ...: the class right under PackageError), not the OSError
    subclass an IoError is made with; any other error by its class."""
    for cls in type(error).__mro__:
        if zp.PackageError in cls.__bases__:
            return cls.__name__
    return type(error).__name__


def _read_or_error(path, by, read=None):
    """(_Report, None), or (None, (path, error kind, message)) for a bad report; `read(path, by)` reads it
    (default _read)."""
    try:
        return (read or _read)(path, by), None
    except (zp.PackageError, OSError, ValueError) as error:
        # An operating-system error of the report itself as zebpkg says it: "No such file or directory".
        own = isinstance(error, OSError) and error.strerror and error.filename in (None, str(path))
        return None, (str(path), error_kind(error), error.strerror if own else str(error))


def fleet_part(path, by):
    """A report's histograms by group, without its path: what a fleet adds up."""
    return _read(path, by).part


def _merge(parts):
    """Histograms of several parts added: one row per clock, group and bucket."""
    frames = [p for p in parts if p is not None and len(p)]
    if not frames:
        return pd.DataFrame({c: pd.Series(dtype=t) for c, t in COLUMNS.items() if c != "report"})
    return _added(pd.concat(frames, ignore_index=True))


def _added(histograms):
    """Rows of one clock, group and bucket added up into one."""
    return histograms.groupby(["clock_hz", "group", "bucket"], sort=True, as_index=False).agg(
        {"samples": "sum", "cycles": "sum", "min": "min", "max": "max"})


# What a batch of reports gives, and batches added up: their histograms, the
# reports that could not be read, the odd samples of those read, the reports
# read at each clock ({clock_hz: [path, ...]}), those without a sample, and
# the lines said of tiles named twice.
_Batch = collections.namedtuple("_Batch", "histograms errors odd clocks empty repeated")


def _batch_summary(paths, by):
    """Several reports' histograms added, and what else the fleet says of them (a _Batch)."""
    parts, bad, odd, clocks, empty, repeated = [], [], [], {}, [], []
    for path in paths:
        read, error = _read_or_error(path, by)
        if error is not None:
            bad.append(error)
            continue
        odd.extend(read.odd)
        if read.repeated:
            repeated.append(read.repeated)
        if not len(read.part):  # (its clock adds no cycles: no clock of its own to say)
            empty.append(str(path))
            continue
        parts.append(read.part)
        clocks.setdefault(read.clock, []).append(str(path))
    return _Batch(_merge(parts), bad, odd, clocks, empty, repeated)


def _combine(results):
    """Batch summaries added, in the batches' order."""
    clocks = {}
    for result in results:
        for hz, paths in result.clocks.items():
            clocks.setdefault(hz, []).extend(paths)
    return _Batch(_merge([r.histograms for r in results]), [e for r in results for e in r.errors],
                  [n for r in results for n in r.odd], clocks, [p for r in results for p in r.empty],
                  [line for r in results for line in r.repeated])


def _batches(paths, client):
    """The paths in runs of consecutive reports, a task each: the scheduler's cost is paid per task (a few
    milliseconds, as much as summarising a small report), so a task takes up to 16 reports, while each
    worker thread still gets about 16 tasks, for a slow report or a lost worker to even out."""
    threads = sum(client.nthreads().values()) if client is not None else (os.cpu_count() or 1)
    size = max(1, min(16, len(paths) // (16 * max(1, threads))))
    return [paths[i:i + size] for i in range(0, len(paths), size)]


def _run(work, batches, client, progress, combine=None):
    """`work` of each batch on the client's cluster, or with Dask's default scheduler: the results added
    up by `combine` in a tree of tasks (so that no task holds them all), or else as a list. With
    `progress`, the reports done show on standard error."""
    import dask

    if client is None:
        tasks = [dask.delayed(work)(b) for b in batches]
        values = [_tree(tasks, combine)] if combine else tasks
        if progress:
            from dask.diagnostics import ProgressBar

            with ProgressBar(out=sys.stderr):
                results = dask.compute(*values)
        else:
            results = dask.compute(*values)
        return results[0] if combine else list(results)
    futures = [client.submit(work, b, pure=False) for b in batches]
    level = futures
    while combine and len(level) > 1:
        level = [client.submit(combine, level[i:i + 8], pure=False) for i in range(0, len(level), 8)]
    if progress:  # (distributed's own bar writes to standard output, where the results go)
        import distributed

        size = dict(zip((f.key for f in futures), map(len, batches)))
        done, total = 0, sum(size.values())
        for future in distributed.as_completed(futures):
            done += size[future.key]
            print(f"\r{done}/{total} reports done", end="", file=sys.stderr, flush=True)
        print(file=sys.stderr)
    if combine:
        return level[0].result()
    return client.gather(futures)


def _tree(values, combine, width=8):
    """Combines delayed values a few at a time, so that no task holds them all."""
    import dask

    while len(values) > 1:
        values = [dask.delayed(combine)(values[i:i + width]) for i in range(0, len(values), width)]
    return values[0]


class FleetSummary:
    """The fleet's groups (as groups_of gives them: a row per group and
    clock), the reports summarised, the reports that could not be read
    (report, error, message), their odd samples (report, kind, samples,
    message: a row per report and kind), the reports read at each clock
    ({clock_hz: [path, ...]}, reports with samples), the reports read that
    hold no sample (`no_samples`: paths; they add nothing) and what is to be
    said of them and of the clocks (`notes`: lines for people, a line for
    each report that names a tile twice, each report without a sample, and
    one where the clocks differ)."""

    def __init__(self, groups, reports, errors, odd_samples, clocks, no_samples=(), repeated_tiles=()):
        self.groups = groups
        self.reports = reports
        self.errors = errors
        self.odd_samples = odd_samples
        self.clocks = clocks
        self.no_samples = list(no_samples)
        self.notes = list(repeated_tiles)
        self.notes += [f"{path}: {NO_SAMPLES_TEXT}: nothing of it is summarised" for path in self.no_samples]
        if len(clocks) > 1:
            self.notes.append(f"the reports ran at {len(clocks)} clocks ({clocks_text(clocks)}): cycles that last "
                              "differently are not added, each clock's are a row of their own")


def fleet_summary(paths, by="kernel", client=None, errors="report", progress=False):
    """The fleet's totals and percentiles per group, from every report's
    histograms added up: within each task's batch of reports, then in a
    tree of tasks. A bad report is named in `errors` and the rest
    summarised; errors="raise" raises ReportError for the first instead.
    With no client, Dask's default scheduler runs it (a distributed Client
    made before is used). `progress` shows the count of reports done on
    standard error."""
    if errors not in ("report", "raise"):
        raise ValueError(f"errors: 'report' or 'raise', not {errors!r}")
    _check_by(by)
    paths = [str(p) for p in paths]
    if paths:
        result = _run(functools.partial(_batch_summary, by=by), _batches(paths, client), client, progress,
                      _combine)
    else:
        result = _Batch(_merge([]), [], [], {}, [], [])
    bad = pd.DataFrame(result.errors, columns=ERROR_COLUMNS)
    if len(bad) and errors == "raise":
        raise ReportError(f"{bad['report'][0]}: {bad['message'][0]}", bad)
    return FleetSummary(groups=groups_of(result.histograms), reports=len(paths) - len(bad), errors=bad,
                        odd_samples=pd.DataFrame(result.odd, columns=ODD_COLUMNS), clocks=result.clocks,
                        no_samples=result.empty, repeated_tiles=result.repeated)


# ---------------------------------------------------------------- every sample
SAMPLE_COLUMNS = {"report": "category", "tile": "uint32", "kind": "uint8", "start": "uint64", "end": "uint64",
                  "duration": "uint32", "kernel": "category", "operation": "category", "phase": "uint32",
                  "epoch": "uint32"}


def _samples_meta():
    """An empty partition: the columns and types of every one (categories unknown until read)."""
    import dask.dataframe as dd

    empty = pd.DataFrame({c: pd.Series(dtype=t) for c, t in SAMPLE_COLUMNS.items()})
    return dd.utils.clear_known_categories(empty, cols=["report", "kernel", "operation"])


def report_samples(path):
    """One report's samples as a pandas DataFrame of SAMPLE_COLUMNS."""
    with _open(path) as view:
        columns, names = view.samples_table_with_names()
    frame = pd.DataFrame({c: columns[c] for c in ("tile", "kind", "start", "end", "duration", "phase", "epoch")})
    frame.insert(0, "report", pd.Categorical.from_codes(np.zeros(len(frame), np.int8), [str(path)]))
    frame.insert(6, "kernel", pd.Categorical.from_codes(columns["kernel"].astype(np.int64), names["kernel"]))
    frame.insert(7, "operation", pd.Categorical.from_codes(columns["operation"].astype(np.int64), names["operation"]))
    return frame[list(SAMPLE_COLUMNS)]


def samples(paths):
    """Every sample of the reports as a Dask DataFrame of SAMPLE_COLUMNS, one
    partition per report, read inside the tasks (nothing is read here: the
    columns' types are given). kernel and operation are categorical."""
    import dask.dataframe as dd

    return dd.from_map(report_samples, [str(p) for p in paths], meta=_samples_meta(), enforce_metadata=False)


# ------------------------------------------------------------ regression gate
COMPARE_COLUMNS = ["candidate", "group", "clock_hz", "cycles", "unit", "measured", "baseline_median", "baseline_mad",
                   "limit", "change_percent", "regressed"]
COMPARE_ERROR_COLUMNS = ERROR_COLUMNS + ["role"]
MAD_SCALE = 1.4826  # a normal spread's standard deviation per unit of median absolute deviation
MEASURES = ("auto", "cycles", "time")
UNITS = {"cycles": "cycles", "time": "us"}


def _run_totals(path, by):
    """A run's cycles per group with its clock and odd samples, or its error."""
    read, error = _read_or_error(path, by)
    if read is None:
        return None, error
    totals = read.part.groupby("group", sort=False)["cycles"].sum().map(int).to_dict()
    return _Report(totals, read.clock, read.odd, read.repeated), None


def _batch_totals(paths, by):
    """_run_totals of each report of a batch."""
    return [_run_totals(p, by) for p in paths]


class FleetComparison:
    """What compare finds: `rows` (COMPARE_COLUMNS, regressions first), the
    reports that could not be read or judged (`errors`: report, error,
    message, and role, baseline or candidate), their odd samples
    (`odd_samples`: report, kind, samples, message), what was compared
    (`measure`: "cycles" or "time", in `unit` cycles or us), the reports
    read at each clock (`clocks`: {clock_hz: [path, ...]}) and what is to
    be said of the runs (`notes`: lines for people on runs that name a tile
    twice, on the clocks where they differ, and on candidates without a
    group every baseline run has)."""

    def __init__(self, rows, errors, odd_samples, measure, clocks, notes):
        self.rows = rows
        self.errors = errors
        self.odd_samples = odd_samples
        self.measure = measure
        self.unit = UNITS[measure]
        self.clocks = clocks
        self.notes = notes


# Runs that read but cannot be judged: trouble of their own kinds beside the
# readers' errors. A run without a sample is what a crashed run looks like.
NO_SAMPLES, UNKNOWN_CLOCK = "NoSamples", "UnknownClock"
_TROUBLE = {NO_SAMPLES: NO_SAMPLES_TEXT,
            UNKNOWN_CLOCK: f"ran at {zp.clock_text(0)}, so its time cannot be computed; --in cycles compares cycles "
                           "anyway"}
_ROLE_NOUNS = {"baseline": "baseline report", "candidate": "candidate"}


def _measure_of(measure, clocks):
    """What is compared: cycles or time. "auto" is time when the runs' clocks
    differ, so that each run is judged as it would be beside the baseline
    alone (time and cycles agree where the clocks are one), else cycles."""
    if measure == "auto":
        return "time" if len(clocks) > 1 else "cycles"
    return measure


def none_compared(errors, role):
    """Why no run of `role` ("baseline" or "candidate") was compared, from
    FleetComparison.errors or ReportError.errors: whether any was read."""
    kinds = set(errors.loc[errors["role"] == role, "error"]) & set(_TROUBLE)
    noun = _ROLE_NOUNS[role]
    if not kinds:
        return f"no {noun} could be read"
    return f"no {noun} has a sample" if kinds == {NO_SAMPLES} else f"no {noun} has a sample and a known clock"


def _clock_notes(base, candidates, measure):
    """Lines that say where clocks differ and how the runs were compared."""
    how = zp.compared_how(measure == "time")
    base_clocks = {}
    for path, run in base:
        base_clocks.setdefault(run.clock, []).append(path)
    notes = []
    if len(base_clocks) > 1:
        notes.append(f"the baseline runs ran at {len(base_clocks)} clocks ({clocks_text(base_clocks)}): {how}")
    shown = {}
    for path, run in candidates:
        if run.clock not in base_clocks and path not in shown:
            shown[path] = True
            against = " or ".join(zp.clock_text(hz) for hz in sorted(base_clocks))
            notes.append(f"{path}: ran at {zp.clock_text(run.clock)}, the baseline at {against}: {how}")
    return notes


def compare(baseline, candidates, by="kernel", client=None, spread=3.0, fail_above=0.0, errors="report",
            progress=False, measure="auto"):
    """Each candidate run's cycles (or time) per group against the baseline
    runs' spread. A group regresses when it exceeds the baseline median by
    more than both `spread` robust standard deviations (MAD_SCALE times the
    median absolute deviation) and `fail_above` percent of the median; a
    group no baseline run has regresses as soon as it takes a cycle. A run
    without a group counts 0 for it (a candidate without a group every
    baseline run has is noted). `measure` is "cycles", "time" (every run's
    cycles over its clock, in microseconds) or "auto": time when the clocks
    of the runs with samples differ, else cycles. Runs that read but cannot
    be judged join `errors` (kind NO_SAMPLES: no sample, as a crashed run;
    UNKNOWN_CLOCK: compared in time without a clock) and are left out.
    Returns a FleetComparison; ReportError when no baseline run is left
    (none_compared says why)."""
    if errors not in ("report", "raise"):
        raise ValueError(f"errors: 'report' or 'raise', not {errors!r}")
    if measure not in MEASURES:
        raise ValueError(f"measure: one of {', '.join(MEASURES)}, not {measure!r}")
    _check_by(by)
    baseline, candidates = [str(p) for p in baseline], [str(p) for p in candidates]
    everything = baseline + candidates
    batches = _run(functools.partial(_batch_totals, by=by), _batches(everything, client), client, progress)
    totals = [t for batch in batches for t in batch]
    roles = ["baseline"] * len(baseline) + ["candidate"] * len(candidates)
    read = [(p, t) for p, (t, _) in zip(everything, totals) if t is not None]
    clocks, odd, repeated, seen = {}, [], [], set()
    for path, run in read:
        if path not in seen:
            seen.add(path)
            clocks.setdefault(run.clock, []).append(path)
            odd.extend(run.odd)
            if run.repeated:
                repeated.append(run.repeated)
    measure = _measure_of(measure, {t.clock for _, t in read if t.part})
    bad, judged = [], []  # (in the order given)
    for path, (run, error), role in zip(everything, totals, roles):
        if run is not None and (not run.part or measure == "time" and not run.clock):
            kind = NO_SAMPLES if not run.part else UNKNOWN_CLOCK
            error = (path, kind, _TROUBLE[kind])
        if error is not None:
            bad.append(error + (role,))
        else:
            judged.append((path, run, role))
    bad = pd.DataFrame(bad, columns=COMPARE_ERROR_COLUMNS)
    if len(bad) and errors == "raise":
        raise ReportError(f"{bad['report'][0]}: {bad['message'][0]}", bad)
    base = [(p, t) for p, t, role in judged if role == "baseline"]
    runs = [(p, t) for p, t, role in judged if role == "candidate"]
    if not base:
        raise ReportError(none_compared(bad, "baseline"), bad)

    def measured(run, group):
        cycles = run.part.get(group, 0)
        return cycles if measure == "cycles" else cycles * 1e6 / run.clock

    groups = sorted({g for _, t in base for g in t.part}, key=str)
    medians = {g: float(np.median([measured(t, g) for _, t in base])) for g in groups}
    mads = {g: float(np.median([abs(measured(t, g) - medians[g]) for _, t in base])) for g in groups}
    rows = []
    for path, run in runs:
        for group in sorted(set(groups) | set(run.part), key=str):
            value, median, mad = measured(run, group), medians.get(group, 0.0), mads.get(group, 0.0)
            limit = median + max(spread * MAD_SCALE * mad, median * fail_above / 100)
            rows.append({"candidate": path, "group": group, "clock_hz": run.clock, "cycles": run.part.get(group, 0),
                         "unit": UNITS[measure], "measured": float(value), "baseline_median": median,
                         "baseline_mad": mad, "limit": limit,
                         "change_percent": 100 * (value - median) / median if median else float("nan"),
                         "regressed": value > limit})
    table = pd.DataFrame(rows, columns=COMPARE_COLUMNS).astype({"clock_hz": "uint64", "regressed": "bool"})
    table = table.sort_values(["regressed", "candidate", "group"], ascending=[False, True, True], key=None,
                              ignore_index=True)
    everywhere = set.intersection(*(set(t.part) for _, t in base))
    lacking = {path: sorted(everywhere - set(run.part), key=str) for path, run in runs}  # (once a candidate)
    lacking_notes = [f"{path}: no {by} {', '.join(map(quoted_group, missing))}, which every baseline run has: "
                     "counted as 0"
                     for path, missing in lacking.items() if missing]
    return FleetComparison(table, bad, pd.DataFrame(odd, columns=ODD_COLUMNS), measure, clocks,
                           repeated + _clock_notes(base, runs, measure) + lacking_notes)
