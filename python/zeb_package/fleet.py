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

import numpy as np
import pandas as pd  # type: ignore[import]  # (Debian's pandas carries no type information)

import zeb_package as zp
from . import histogram

GROUPINGS = ("kind", "kernel", "operation", "tile", "phase", "epoch")
COLUMNS = {"report": "object", "group": "object", "bucket": "int16", "samples": "int64", "cycles": "uint64"}
PERCENTILES = (50, 95, 99)


def _group_codes(columns, names, by):
    """Each sample's group as a code, and the key each code stands for."""
    if by in ("kernel", "operation"):
        return columns[by].astype(np.int64), list(names[by])
    if by == "kind":
        kinds = {int(k): k.name for k in zp.ProfileStepKind.__members__.values()}
        return columns["kind"].astype(np.int64), [kinds.get(v, str(v)) for v in range(max(kinds) + 1)]
    keys, codes = np.unique(columns[by], return_inverse=True)
    return codes.astype(np.int64), [int(k) for k in keys]


def summarize(path, by="kernel"):
    """One report's summary by `by` (one of GROUPINGS), with mergeable
    histograms of its samples' durations (see the module's text)."""
    if by not in GROUPINGS:
        raise ValueError(f"by: one of {', '.join(GROUPINGS)}, not {by!r}")
    with zp.ProfileReportView.open(path) as view:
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
