"""Fleets of runs: each report summarised with mergeable histograms, so that
the summaries of thousands of reports add up to the fleet's.

A report's summary (summarize) is a pandas DataFrame in long form, one row
per group and histogram bucket that holds samples:

    report   str    the report's path, as given
    group    str    the group's key: a kind's name, kernel or operation name,
             or int tile, phase or epoch number (as `zebpkg profile summary --by`)
    bucket   int16  the bucket of the samples' durations (zeb_package.histogram)
    samples  int64  samples of the group in the bucket
    cycles   uint64 their cycles, exactly

A group's count and total cycles are the sums of its rows; its percentiles
come from its buckets (groups_of), within histogram.RELATIVE_ERROR.
"""

import functools
import os
import sys

import numpy as np
import pandas as pd  # type: ignore[import]  # (Debian's pandas carries no type information)

import zeb_package as zp
from . import histogram
from .groupings import GROUPINGS

COLUMNS = {"report": "object", "group": "object", "bucket": "int16", "samples": "int64", "cycles": "uint64"}
PERCENTILES = (50, 95, 99)


def _open(path):
    """A report's view, opened as a task should: inside a Dask worker, whose
    threads are its parallelism, the opening check stays on the task's own
    thread; elsewhere it uses the machine's cores."""
    try:
        from distributed import get_worker
        get_worker()
        threads = 1
    except (ImportError, ValueError):
        threads = 0
    return zp.ProfileReportView.open(path, check_threads=threads)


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


def summarize(path, by="kernel"):
    """One report's summary by `by` (one of GROUPINGS), with mergeable
    histograms of its samples' durations (see the module's text)."""
    if by not in GROUPINGS:
        raise ValueError(f"by: one of {', '.join(GROUPINGS)}, not {by!r}")
    with _open(path) as view:
        columns, names = view.samples_table_with_names()
    codes, keys = _group_codes(columns, names, by)
    durations = columns["duration"].astype(np.uint64)
    # Samples sorted by (group, bucket); each run of one pair is a row.
    pair = codes * histogram.BUCKETS + histogram.bucket_of(columns["duration"])
    order = np.argsort(pair, kind="stable")
    pair = pair[order]
    starts = np.flatnonzero(np.r_[True, pair[1:] != pair[:-1]]) if len(pair) else np.zeros(0, np.int64)
    cycles = np.add.reduceat(durations[order], starts) if len(pair) else np.zeros(0, np.uint64)
    samples = np.diff(np.r_[starts, len(pair)]).astype(np.int64)
    first = pair[starts]
    return pd.DataFrame({
        "report": pd.Series([str(path)] * len(starts), dtype="object"),
        "group": pd.Series([keys[g] for g in first // histogram.BUCKETS], dtype="object"),
        "bucket": (first % histogram.BUCKETS).astype(np.int16),
        "samples": samples,
        "cycles": cycles.astype(np.uint64),
    })


def groups_of(summary):
    """Per group of one or many summaries (their histograms added): samples,
    total cycles and the p50, p95 and p99 of the durations (float cycles,
    within histogram.RELATIVE_ERROR), most cycles first."""
    merged = summary.groupby(["group", "bucket"], sort=True)[["samples", "cycles"]].sum().reset_index()
    rows = []
    for group, part in merged.groupby("group", sort=False):
        row = {"group": group, "samples": int(part["samples"].sum()),
               "cycles": int(part["cycles"].astype(object).sum())}
        for q in PERCENTILES:
            row[f"p{q}"] = histogram.percentile(part["bucket"].to_numpy(), part["samples"].to_numpy(), q)
        rows.append(row)
    table = pd.DataFrame(rows, columns=["group", "samples", "cycles"] + [f"p{q}" for q in PERCENTILES])
    return table.sort_values(["cycles", "group"], ascending=[False, True], key=None, ignore_index=True)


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


class ReportError(Exception):
    """A report of the fleet that could not be read (errors="raise")."""


def _summarize_or_error(path, by):
    """(summary, None), or (None, (path, error kind, message)) for a bad report."""
    try:
        return fleet_part(path, by), None
    except (zp.PackageError, OSError, ValueError) as error:
        return None, (str(path), type(error).__name__, str(error))


def fleet_part(path, by):
    """A report's histograms by group, without its path: what a fleet adds up."""
    return summarize(path, by).drop(columns="report")


def _merge(parts):
    """Histograms of several parts added: one row per group and bucket."""
    frames = [p for p in parts if p is not None and len(p)]
    if not frames:
        return pd.DataFrame({c: pd.Series(dtype=t) for c, t in COLUMNS.items() if c != "report"})
    merged = pd.concat(frames, ignore_index=True)
    return merged.groupby(["group", "bucket"], sort=True, as_index=False)[["samples", "cycles"]].sum()


def _batch_summary(paths, by):
    """Several reports' histograms added, and the errors of those that could not be read."""
    parts, bad = [], []
    for path in paths:
        part, error = _summarize_or_error(path, by)
        parts.append(part)
        if error is not None:
            bad.append(error)
    return _merge(parts), bad


def _combine(results):
    """Batch summaries added: (histograms, errors)."""
    return _merge([histograms for histograms, _ in results]), [e for _, bad in results for e in bad]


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
    """The fleet's groups (as groups_of gives them), the reports summarised,
    and the reports that could not be read (report, error, message)."""

    def __init__(self, groups, reports, errors):
        self.groups = groups
        self.reports = reports
        self.errors = errors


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
    if by not in GROUPINGS:
        raise ValueError(f"by: one of {', '.join(GROUPINGS)}, not {by!r}")
    paths = [str(p) for p in paths]
    if paths:
        merged, bad = _run(functools.partial(_batch_summary, by=by), _batches(paths, client), client, progress,
                           _combine)
    else:
        merged, bad = _merge([]), []
    if bad and errors == "raise":
        raise ReportError(f"{bad[0][0]}: {bad[0][2]}")
    return FleetSummary(groups=groups_of(merged), reports=len(paths) - len(bad),
                        errors=pd.DataFrame(bad, columns=ERROR_COLUMNS))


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
COMPARE_COLUMNS = ["candidate", "group", "cycles", "baseline_median", "baseline_mad", "limit", "change_percent",
                   "regressed"]
MAD_SCALE = 1.4826  # a normal spread's standard deviation per unit of median absolute deviation


def _run_totals(path, by):
    """A run's cycles per group, or its error."""
    part, error = _summarize_or_error(path, by)
    if part is None:
        return None, error
    return part.groupby("group", sort=False)["cycles"].sum().map(int).to_dict(), None


def _batch_totals(paths, by):
    """_run_totals of each report of a batch."""
    return [_run_totals(p, by) for p in paths]


def compare(baseline, candidates, by="kernel", client=None, spread=3.0, fail_above=0.0, errors="report",
            progress=False):
    """Each candidate run's cycles per group against the baseline runs'
    spread. A group regresses when its cycles exceed the baseline median by
    more than both `spread` robust standard deviations (MAD_SCALE times the
    median absolute deviation) and `fail_above` percent of the median; a
    group no baseline run has regresses as soon as it takes a cycle. A run
    without a group counts 0 for it. Returns (rows, errors): the rows as
    COMPARE_COLUMNS, regressions first, and the reports that could not be
    read."""
    if errors not in ("report", "raise"):
        raise ValueError(f"errors: 'report' or 'raise', not {errors!r}")
    baseline, candidates = [str(p) for p in baseline], [str(p) for p in candidates]
    everything = baseline + candidates
    batches = _run(functools.partial(_batch_totals, by=by), _batches(everything, client), client, progress)
    totals = [t for batch in batches for t in batch]
    bad = [error for _, error in totals if error is not None]
    if bad and errors == "raise":
        raise ReportError(f"{bad[0][0]}: {bad[0][2]}")
    base = [t for t, _ in totals[:len(baseline)] if t is not None]
    if not base:
        raise ReportError("no baseline report could be read")
    groups = sorted({g for t in base for g in t}, key=str)
    medians = {g: float(np.median([t.get(g, 0) for t in base])) for g in groups}
    mads = {g: float(np.median([abs(t.get(g, 0) - medians[g]) for t in base])) for g in groups}
    rows = []
    for path, (run, _) in zip(candidates, totals[len(baseline):]):
        if run is None:
            continue
        for group in sorted(set(groups) | set(run), key=str):
            cycles, median, mad = run.get(group, 0), medians.get(group, 0.0), mads.get(group, 0.0)
            limit = median + max(spread * MAD_SCALE * mad, median * fail_above / 100)
            rows.append({"candidate": path, "group": group, "cycles": cycles, "baseline_median": median,
                         "baseline_mad": mad, "limit": limit,
                         "change_percent": 100 * (cycles - median) / median if median else float("nan"),
                         "regressed": cycles > limit})
    table = pd.DataFrame(rows, columns=COMPARE_COLUMNS)
    table = table.sort_values(["regressed", "candidate", "group"], ascending=[False, True, True], key=None,
                              ignore_index=True)
    return table, pd.DataFrame(bad, columns=ERROR_COLUMNS)
