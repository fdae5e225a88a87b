"""A nightly series of runs: each group's metric run by run, where it
changed (zeb_package.changepoints) and on which tiles.

Each report is summarised once, as the fleet summarises it (its mergeable
histograms per group, and each group's cycles per tile), in a task of the
cluster; with a cache folder (zeb_package.summary_cache) a report already
summarised by this version is not read again. The run-level groups (by
"run") are the run's span, the cycles lost at barriers and the critical
path's length, as zebpkg profile barriers gives them.

    found = history(runs_of(paths), by="kernel", metric="total", client=client)
    found.change_points  # a row per change point (CHANGE_COLUMNS)
"""

import collections
import csv
import functools
import math
import os
import re

import numpy as np
import pandas as pd  # type: ignore[import]  # (Debian's pandas carries no type information)

import zeb_package as zp
from . import changepoints, fleet, histogram, package_changes, summary_cache
from .groupings import HISTORY_BY as BY, METRICS

RUN_GROUPS = ("span", "lost_at_barriers", "critical_path")
# The tiles a change is said to lie on: those whose own change, in its
# direction, is STANDOUT of the greatest tile's or more (the tiles' noise
# stays out); where they are more than SPREAD_TILES of the tiles that ran
# the group, the change is spread over the chip and no tile is named.
STANDOUT = 0.25
SPREAD_TILES = 0.5
CHANGE_COLUMNS = ["group", "run", "report", "commit", "package_before", "package", "index", "unit", "before",
                  "after", "change_percent", "p_value", "regression", "tiles", "tiles_share"]
# Where the runs name packages and the two around a point differ: the tiles
# whose image differs and their used bytes before and after (as zebpkg sizes
# counts them), those of them the change lies on and theirs, what grew by
# label and binding on them, and the bindings that differ (none
# where the packages are not known or are one).
PACKAGE_COLUMNS = ["package_tiles", "package_bytes_before", "package_bytes_after", "package_located_tiles",
                   "package_located_bytes_before", "package_located_bytes_after", "package_growth",
                   "package_bindings"]

# A run of the series: its key (a date, a build number), its report, and
# the package it ran and its commit ("" where not known).
Run = collections.namedtuple("Run", "key report package commit", defaults=("", ""))


def _natural(text):
    """A sort key that puts run2 before run10."""
    return [(0, int(part), "") if part.isdigit() else (1, 0, part) for part in re.split(r"(\d+)", text)]


def runs_of(paths):
    """Runs of the reports in their paths' natural order, each keyed by its
    file name without the extension."""
    ordered = sorted((str(p) for p in paths), key=_natural)
    return [Run(os.path.splitext(os.path.basename(p))[0], p) for p in ordered]


def read_manifest(path):
    """The runs a manifest lists, in its order: a CSV file with a header row
    naming the columns `report` and `run` (and optionally `package` and
    `commit`), then a row per run. Reports and packages named by relative
    paths lie beside the manifest. ValueError says what is wrong with it."""
    folder = os.path.dirname(os.path.abspath(path))
    # utf-8-sig: a spreadsheet's byte-order mark is not part of the first column's name.
    with open(path, newline="", encoding="utf-8-sig") as file:
        reader = csv.DictReader(file)
        columns = reader.fieldnames or []
        for needed in ("report", "run"):
            if needed not in columns:
                raise ValueError(f"{path}: no column {needed!r} in its header row")
        runs, seen = [], {}
        for row in reader:
            line = reader.line_num
            report, key = (row.get("report") or "").strip(), (row.get("run") or "").strip()
            if not report or not key:
                raise ValueError(f"{path}, line {line}: a run needs a report and a run key")
            if key in seen:
                raise ValueError(f"{path}, line {line}: run {key!r} is listed already, on line {seen[key]}")
            seen[key] = line
            package = (row.get("package") or "").strip()
            runs.append(Run(key, os.path.join(folder, report),
                            os.path.join(folder, package) if package else "", (row.get("commit") or "").strip()))
    if not runs:
        raise ValueError(f"{path}: no run")
    return runs


# ------------------------------------------------------------ one report
def _columns(frame):
    return {c: frame[c].tolist() for c in frame.columns}


def _summarise(path, by):
    """What the history keeps of a report (plain values, as the cache
    stores them): its clock, odd samples, the line said of a tile it names
    twice, its groups (by a grouping: the fleet's histograms; by "run": each
    figure's value) and each group's cycles per tile."""
    if by != "run":
        read = fleet._read(path, by, tiles=by != "tile")  # (a tile's group is the tile)
        tiles = _columns(read.tiles) if read.tiles is not None else {"group": [], "tile": [], "cycles": []}
        return {"clock": read.clock, "odd": read.odd, "repeated": read.repeated, "groups": _columns(read.part),
                "tiles": tiles}
    with fleet._open(path) as view:
        clock, odd, repeated = view.clock_hz, view.odd_samples(), view.repeated_tile()
        figures = view.run_metrics(threads=fleet.task_threads())
        waits = view.barriers_table() if figures["lost_cycles"] is not None else {"tile": [], "wait": []}
    values = {"span": figures["span_cycles"], "lost_at_barriers": figures["lost_cycles"],
              "critical_path": figures["path_cycles"]}
    named = [g for g in RUN_GROUPS if values[g] is not None] if figures["span_cycles"] else []
    lost = pd.DataFrame({"tile": np.asarray(waits["tile"], np.uint32), "cycles": np.asarray(waits["wait"], np.uint64)})
    lost = lost.groupby("tile", as_index=False)["cycles"].sum()
    return {"clock": clock, "odd": [dict(report=str(path), **{k: n[k] for k in fleet.ODD_COLUMNS[1:]}) for n in odd],
            "repeated": None if repeated is None else f"{path}: {zp.repeated_tile_text(repeated)}",
            "groups": {"group": named, "value": [values[g] for g in named]},
            "tiles": {"group": ["lost_at_barriers"] * len(lost), "tile": lost["tile"].tolist(),
                      "cycles": lost["cycles"].tolist()}}


def _summary_of(path, by, cache):
    """_summarise's, from the cache where it holds this version's. With a
    cache, the tiles stay in it (None here, and the entry's `key` beside):
    only the runs around a change point need them, and a thousand reports'
    tiles of a chip cost more to gather than the rest."""
    if cache is None:
        return _summarise(path, by)
    key = summary_cache.content_key(path)
    found = summary_cache.load(cache, key, by)
    if found is None:
        found = _summarise(path, by)
        summary_cache.store(cache, key, by, found)
    return dict(found, tiles=None, key=key)


def _tiles_of(path, summary, by, cache):
    """A summary's tiles, from the cache where _summary_of left them there
    (summarised again where the entry has gone since)."""
    if summary["tiles"] is not None:
        return summary["tiles"]
    found = summary_cache.load(cache, summary["key"], by)
    return (found if found is not None else _summarise(path, by))["tiles"]


def _batch(paths, by, cache):
    """Each report's summary, or its error (path, kind, message)."""
    return [fleet._read_or_error(p, by, read=functools.partial(_summary_of, cache=cache)) for p in paths]


# ------------------------------------------------------------ the series
def _values(summary, by, metric):
    """{group: the run's metric in cycles} of one summary (plain loops: a
    DataFrame per run cost a millisecond each, most of a warm history)."""
    groups = summary["groups"]
    if by == "run":
        return dict(zip(groups["group"], map(float, groups["value"])))
    if metric == "total":
        found = {}
        for group, cycles in zip(groups["group"], groups["cycles"]):
            found[group] = found.get(group, 0) + cycles
        return {g: float(c) for g, c in found.items()}
    rows = {}
    for k, group in enumerate(groups["group"]):
        rows.setdefault(group, []).append(k)
    q, found = int(metric[1:]), {}
    for group, places in rows.items():
        places.sort(key=lambda k: groups["bucket"][k])
        taken = {c: np.array([groups[c][k] for k in places]) for c in ("bucket", "samples", "min", "max")}
        found[group] = histogram.percentile(taken["bucket"], taken["samples"], q, least=taken["min"],
                                            greatest=taken["max"])
    return found


def tile_ranges(tiles):
    """Tile numbers for people, runs of consecutive ones as ranges: "3, 512..575"."""
    tiles, parts, i = sorted(tiles), [], 0
    while i < len(tiles):
        j = i
        while j + 1 < len(tiles) and tiles[j + 1] == tiles[j] + 1:
            j += 1
        parts.append(str(tiles[i]) if i == j else f"{tiles[i]}..{tiles[j]}")
        i = j + 1
    return ", ".join(parts)


def located_tiles(before, after, rising):
    """The tiles a change lies on, from each tile's cycles in the runs of
    the segments before and after it (arrays of runs x tiles): the places
    (columns) of those whose change of median in the change's direction is
    STANDOUT of the greatest or more, and the share of all tiles' change
    that way they make up; ([], share) where they are more than
    SPREAD_TILES of the tiles that ran it; ([], 0.0) where no tile changed
    that way."""
    delta = np.median(after, axis=0) - np.median(before, axis=0)
    gain = np.maximum(delta if rising else -delta, 0.0)
    total = float(gain.sum())
    if total <= 0:
        return [], 0.0
    taken = np.flatnonzero(gain >= STANDOUT * gain.max())
    share = float(gain[taken].sum()) / total
    ran = int(((before > 0).any(axis=0) | (after > 0).any(axis=0)).sum())
    if len(taken) > SPREAD_TILES * max(ran, 1):
        return [], share
    return taken.tolist(), share


class History:
    """What history finds: the runs analysed (`runs`, Run), the change
    points (`change_points`, CHANGE_COLUMNS, in group and run order), each
    group's series (`series`: {group: array of the metric per run}), what
    was measured (`measure` "cycles" or "time", in `unit`), the reports
    that could not be read or used (`errors`: report, error, message), their
    odd samples and what is to be said of the runs (`notes`), and each
    group's cycles over all the runs (`totals`: {group: cycles}; by "run",
    the figures added up), which rank the groups."""

    def __init__(self, runs, change_points, series, measure, errors, odd_samples, clocks, notes, totals):
        self.runs = runs
        self.change_points = change_points
        self.series = series
        self.measure = measure
        self.unit = fleet.UNITS[measure]
        self.errors = errors
        self.odd_samples = odd_samples
        self.clocks = clocks
        self.notes = notes
        self.totals = totals


def history(runs, by="kernel", metric="total", measure="auto", client=None, cache=None, min_segment=5,
            p_value=0.001, min_change=1.0, progress=False):
    """The series of each group's `metric` ("total" cycles, "p50" or "p95"
    of its steps' durations; by "run", the figure itself) over `runs` (Run,
    in order) and its change points (changepoints.change_points with
    `min_segment`, `p_value` and `min_change`), each with the tiles it lies
    on. `measure` follows the fleet's clock rule (fleet.compare's). A report
    that cannot be read, or holds no sample, or has no clock where time is
    measured, is named in `errors` and left out of the series. A group that
    some run lacks counts 0 there for totals; for percentiles it is left out
    (noted). Where the runs name packages, each point also has
    PACKAGE_COLUMNS (package_changes); a package that cannot be read joins
    `errors`. Returns a History."""
    if by not in BY:
        raise ValueError(f"by: one of {', '.join(BY)}, not {by!r}")
    if metric not in METRICS:
        raise ValueError(f"metric: one of {', '.join(METRICS)}, not {metric!r}")
    if measure not in fleet.MEASURES:
        raise ValueError(f"measure: one of {', '.join(fleet.MEASURES)}, not {measure!r}")
    runs = list(runs)
    paths = [r.report for r in runs]
    work = functools.partial(_batch, by=by, cache=cache)
    read = [s for b in fleet._run(work, fleet._batches(paths, client), client, progress) for s in b] if paths else []
    errors, odd, notes, clocks, kept = [], [], [], {}, []
    for run, (summary, error) in zip(runs, read):
        if error is None and not summary["groups"]["group"]:
            error = (run.report, fleet.NO_SAMPLES, fleet.NO_SAMPLES_TEXT)
        if error is not None:
            errors.append(error)
            continue
        odd.extend(summary["odd"])
        if summary["repeated"]:
            notes.append(summary["repeated"])
        clocks.setdefault(summary["clock"], []).append(run.report)
        kept.append((run, summary))
    measure = fleet._measure_of(measure, clocks)
    if measure == "time":
        for run, summary in [k for k in kept if not k[1]["clock"]]:
            errors.append((run.report, fleet.UNKNOWN_CLOCK, fleet._TROUBLE[fleet.UNKNOWN_CLOCK]))
        kept = [k for k in kept if k[1]["clock"]]
    scale = [1e6 / s["clock"] if measure == "time" else 1.0 for _, s in kept]
    values = [_values(s, by, metric) for _, s in kept]
    totals = collections.Counter()
    for cycles in values if metric == "total" or by == "run" else (_values(s, by, "total") for _, s in kept):
        totals.update(cycles)
    groups = sorted({g for v in values for g in v}, key=lambda g: (str(type(g)), g))
    series, lacking = {}, []
    for group in groups:
        if metric != "total" and by != "run" and not all(group in v for v in values):
            lacking.append(group)
            continue
        series[group] = np.array([v.get(group, 0.0) * k for v, k in zip(values, scale)])
    if lacking:
        notes.append(f"{len(lacking)} {by} group{'s' if len(lacking) > 1 else ''} not in every run "
                     f"({', '.join(map(fleet.quoted_group, lacking[:5]))}{', ...' if len(lacking) > 5 else ''}): "
                     f"no {metric} series of {'them' if len(lacking) > 1 else 'it'}")
    rows, differences = [], {}

    @functools.lru_cache(maxsize=None)
    def tiles_of(i):
        return _tiles_of(kept[i][0].report, kept[i][1], by, cache)

    for group, line in series.items():
        for point in changepoints.change_points(line, min_segment, p_value, min_change):
            row, located = _row(group, point, kept, by, measure, tiles_of)
            row.update(_package_columns(row["package_before"], row["package"], located, differences, errors))
            rows.append(row)
    table = pd.DataFrame(rows, columns=CHANGE_COLUMNS + PACKAGE_COLUMNS).astype({"index": "int64",
                                                                                 "regression": "bool"})
    return History([r for r, _ in kept], table, series, measure, pd.DataFrame(errors, columns=fleet.ERROR_COLUMNS),
                   pd.DataFrame(odd, columns=fleet.ODD_COLUMNS), clocks, notes, dict(totals))


def _tile_matrix(tiles_of, group, start, end):
    """The group's cycles on each tile in runs start..end (runs x tiles), and the tiles' numbers;
    `tiles_of(i)` gives run i's tiles."""
    runs, tiles, cycles = [], [], []
    for i in range(start, end):
        of_run = tiles_of(i)
        for g, tile, c in zip(of_run["group"], of_run["tile"], of_run["cycles"]):
            if g == group:
                runs.append(i - start)
                tiles.append(tile)
                cycles.append(float(c))
    numbers, columns = np.unique(np.asarray(tiles, dtype=np.int64), return_inverse=True)
    matrix = np.zeros((end - start, len(numbers)))
    np.add.at(matrix, (np.asarray(runs, dtype=np.int64), columns), cycles)
    return matrix, numbers


def _row(group, point, kept, by, measure, tiles_of):
    run, report_before = kept[point.index][0], kept[point.index - 1][0]
    rising = point.after > point.before
    tiles, share = [], 0.0
    if by != "tile":
        matrix, numbers = _tile_matrix(tiles_of, group, point.start, point.end)
        if matrix.size:
            split = point.index - point.start
            taken, share = located_tiles(matrix[:split], matrix[split:], rising)
            tiles = [int(numbers[t]) for t in taken]
    return {"group": group, "run": run.key, "report": run.report, "commit": run.commit,
            "package_before": report_before.package, "package": run.package, "index": point.index,
            "unit": fleet.UNITS[measure], "before": point.before, "after": point.after,
            "change_percent": point.change_percent, "p_value": point.p_value, "regression": rising,
            "tiles": tile_ranges(tiles), "tiles_share": share if tiles else math.nan}, tiles


def _package_columns(before, after, located, differences, errors):
    """PACKAGE_COLUMNS of a change point between packages `before` and
    `after` (paths, "" where not known), each pair compared once
    (`differences` holds them); a package that cannot be read joins
    `errors`, once."""
    if not before or not after or before == after:
        return {c: "" if c.endswith(("tiles", "bindings", "growth")) else None for c in PACKAGE_COLUMNS}
    if (before, after) not in differences:
        try:
            differences[before, after] = package_changes.package_change(before, after)
        except package_changes.UnreadablePackage as unreadable:
            differences[before, after] = None
            error = unreadable.error
            own = isinstance(error, OSError) and error.strerror and error.filename in (None, unreadable.path)
            if not any(e[0] == unreadable.path for e in errors):
                errors.append((unreadable.path, fleet.error_kind(error), error.strerror if own else str(error)))
    change = differences[before, after]
    if change is None:
        return {c: "" if c.endswith(("tiles", "bindings", "growth")) else None for c in PACKAGE_COLUMNS}
    sizes = dict(zip(change.tiles, zip(change.bytes_before, change.bytes_after)))
    on_located = [t for t in change.tiles if t in set(located)]
    return {"package_tiles": tile_ranges(change.tiles), "package_bytes_before": sum(b for b, _ in sizes.values()),
            "package_bytes_after": sum(a for _, a in sizes.values()), "package_located_tiles": tile_ranges(on_located),
            "package_located_bytes_before": sum(sizes[t][0] for t in on_located),
            "package_located_bytes_after": sum(sizes[t][1] for t in on_located),
            "package_growth": package_changes.growth_text(change),
            "package_bindings": "; ".join(change.bindings)}
