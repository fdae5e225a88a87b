"""zebpkg-fleet: summaries and regression gates over many reports, on Dask.

    zebpkg-fleet summary 'runs/*.zprof' --by kernel
    zebpkg-fleet compare --baseline 'nightly/*.zprof' new/*.zprof --fail-above 5
    zebpkg-fleet history --manifest runs.csv --fail-on-change --cache ~/.cache/zebpkg

Exit status: 0 when every report was read (and, for compare, no group
regressed; a summary's report without a sample is a warning); 1 when
compare finds a regression, or history --fail-on-change one that starts
in the newest runs; 2 for trouble: a report that cannot be read
or, for compare, has no sample or is compared in time without a clock
(baseline or candidate: each is named with its error, and
the output still shows what the others give), a comparison with no rows,
bad arguments, no report matched, no scheduler. Trouble outranks a
regression. Without --scheduler (or DASK_SCHEDULER_ADDRESS) the work runs
on a local cluster of this machine's cores, one single-threaded worker
process each.
"""

import argparse
import contextlib
import glob
import json
import logging
import math
import os
import signal
import sys

import zeb_package as zp
from .groupings import GROUPINGS

FORMAT_VERSION = 1
# The groups a history's page plots besides those that changed (zeb_package.history_page).
TOP_GROUPS = 5


def _paths(patterns):
    """Each pattern's matches (quoted patterns are ours to expand), in order, each once."""
    found = []
    for pattern in patterns:
        matches = sorted(glob.glob(pattern)) if glob.has_magic(pattern) else [pattern]
        if not matches:
            raise SystemExit(f"zebpkg-fleet: error: no report matches {zp.quote_text(pattern)}")
        found.extend(m for m in matches if m not in found)
    return found


def _quiet_dask(verbose):
    """Dask's own log lines ("Found stale lock file", a worker's heartbeat
    to a scheduler closing at the end, logged as an error) are not the
    command's: none show, unless -v. The worker processes a local cluster
    starts read the level from the environment."""
    level = "info" if verbose else "critical"
    os.environ["DASK_LOGGING__DISTRIBUTED"] = level
    logging.getLogger("distributed").setLevel(level.upper())


def _usable_cores():
    """The cores this process may run on (its affinity mask, which taskset and job runners set)."""
    try:
        return max(len(os.sched_getaffinity(0)), 1)
    except (AttributeError, OSError):
        return os.cpu_count() or 1


@contextlib.contextmanager
def _client(address):
    """A client of the scheduler at `address`, or of a local cluster started (and stopped) here."""
    import dask
    import distributed

    from . import fleet

    address = address or os.environ.get("DASK_SCHEDULER_ADDRESS")
    if address:
        with distributed.Client(address, timeout=30) as client:
            yield client
        return
    with dask.config.set(fleet.worker_config()), distributed.LocalCluster(
            n_workers=_usable_cores(), threads_per_worker=1, processes=True, host="127.0.0.1",
            dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as client:
            yield client


def _number(value):
    """A JSON number: ints stay exact; a missing real (no baseline cycles) is null."""
    if isinstance(value, bool) or value is None:
        return value
    if isinstance(value, float):
        return None if math.isnan(value) else value
    if hasattr(value, "item"):  # numpy scalars
        return _number(value.item())
    return value


def _records(frame):
    return [{k: _number(v) for k, v in row.items()} for row in frame.to_dict(orient="records")]


def _clock_records(clocks):
    return [{"clock_hz": hz, "reports": len(paths)} for hz, paths in sorted(clocks.items())]


def _significant(value, least, greatest):
    """A percentile for people: exact ones (a group whose samples are all
    alike, or below the histogram's first bucket of several durations) as
    integers; estimates marked `~`, to the three significant digits their
    0.99% leaves them and kept within the group's least and greatest
    duration (which the rounding could pass: 1007 would show as 1010), so
    that a rounded estimate never reads as an exact number."""
    from . import histogram

    if not math.isfinite(value):
        return f"{value:g}"
    if least == greatest or value == 0 or abs(value) < histogram.EXACT_BELOW:
        return f"{value:.0f}"
    places = 2 - math.floor(math.log10(abs(value)))
    rounded = round(value, places)
    if not least < rounded < greatest:
        return f"~{min(max(rounded, least), greatest):.0f}"
    return f"~{rounded:.{max(0, places)}f}"


def _text_table(frame, formats, headings=None):
    """The frame for people: each column in `formats` shown by its function, headings renamed."""
    if not len(frame):
        return "(no rows)"
    shown = frame[list(formats)].copy()
    for column, show in formats.items():
        if show is not None:
            shown[column] = [show(v) for v in frame[column]]
    return shown.rename(columns=headings or {}).to_string(index=False)


def _summary_text(groups, clocks, by):
    from . import fleet

    formats = {"group": lambda key: fleet.shown_group(key, by), "clock_hz": None, "samples": None, "cycles": None,
               "min": None, "max": None}
    if len(clocks) <= 1:
        del formats["clock_hz"]
    shown = groups.copy()
    for q in fleet.PERCENTILES:
        column = f"p{q}"
        shown[column] = [_significant(v, least, greatest)
                         for v, least, greatest in zip(groups[column], groups["min"], groups["max"])]
        formats[column] = None
    return _text_table(shown, formats)


def _decimals(comparison):
    """The decimals the comparison's amounts are shown with, in the table and
    the messages alike: 3 for microseconds, 1 for cycles, or as many more (up
    to 9) as tell each row's measure from its limit, so that no regression
    shows an amount equal to the limit it is above."""
    rows = comparison.rows
    least = 3 if comparison.unit == "us" else 1
    decimals = least
    for measured, limit in zip(rows["measured"], rows["limit"]):
        if measured == limit:
            continue
        places = least
        while places < 9 and f"{measured:.{places}f}" == f"{limit:.{places}f}":
            places += 1
        decimals = max(decimals, places)
    return decimals


def _regressions(comparison, by):
    """A line for each regressed row, its amounts as the table shows them."""
    from . import fleet

    decimals = _decimals(comparison)
    unit = " cycles" if comparison.unit == "cycles" else " us"
    return [f"{row.candidate}: {by} {fleet.quoted_group(row.group)}: {row.measured:.{decimals}f}{unit}, above the "
            f"baseline's limit of {row.limit:.{decimals}f}{unit}"
            for row in comparison.rows.itertuples() if row.regressed]


def _percent(value):
    """A change in percent to two decimals, or to as many more (up to 6, then
    in powers of ten) as show that a change smaller than that is not none."""
    if math.isnan(value):
        return "-"
    places = 2
    while places < 6 and value != 0 and f"{abs(value):.{places}f}".strip("0.") == "":
        places += 1
    shown = f"{value:+.{places}f}"
    return f"{value:+.1e}" if value != 0 and shown.strip("+-0.") == "" else shown


def _compare_text(comparison, by):
    from . import fleet

    rows, unit = comparison.rows, comparison.unit
    real = f"{{:.{_decimals(comparison)}f}}".format
    formats = {"candidate": None, "group": lambda key: fleet.shown_group(key, by), "clock_hz": None, "cycles": None,
               "measured": real, "baseline_median": real, "baseline_mad": real, "limit": real,
               "change_percent": _percent, "regressed": None}
    if len(comparison.clocks) <= 1:
        del formats["clock_hz"]
    if unit == "cycles":
        del formats["measured"]  # the cycles themselves
    headings = {c: f"{c}_{unit}" for c in ("measured", "baseline_median", "baseline_mad", "limit")}
    headings["measured"] = unit
    return _text_table(rows, formats, headings)


def _said(errors, odd=None, notes=()):
    """What the fleet says of its inputs on standard error, whatever the format, in zebpkg's forms
    ("error: FILE: MESSAGE", "warning: ..."): each unreadable report with its error (once, though given
    in both roles), each report's odd samples (once a kind), and the clocks."""
    lines = list(dict.fromkeys(f"zebpkg-fleet: error: {row.report}: {row.message}" for row in errors.itertuples()))
    lines += [f"zebpkg-fleet: warning: {row.report}: {row.message}"
              for row in (odd.itertuples() if odd is not None else ())]
    return lines + [f"zebpkg-fleet: warning: {note}" for note in notes]


def _say(errors, odd=None, notes=()):
    for line in _said(errors, odd, notes):
        print(line, file=sys.stderr)


def _write(document, table, text, fmt, out):
    if fmt == "json":
        json.dump(document, out, indent=2)
        out.write("\n")
    elif fmt == "csv":
        table.to_csv(out, index=False)
    else:
        out.write(text())
        out.write("\n")
    out.flush()  # (a closed pipe is met here, not at the interpreter's exit)


def _closed_pipe():
    """Standard output's reader is gone (`| head -1`): the program ends as
    zebpkg does, by SIGPIPE, without a word (the cluster stopped first)."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    os.kill(os.getpid(), signal.SIGPIPE)
    return 2  # (not reached)


def _summary(args, client):
    from . import fleet

    result = fleet.fleet_summary(args.reports, by=args.by, client=client, progress=sys.stderr.isatty())
    document = {"format": "zebpkg.fleet-summary", "version": FORMAT_VERSION, "by": args.by,
                "reports": result.reports, "relative_error": fleet.histogram.RELATIVE_ERROR,
                "clocks": _clock_records(result.clocks), "rows": _records(result.groups),
                "errors": _records(result.errors), "odd_samples": _records(result.odd_samples),
                "no_samples": result.no_samples}
    _write(document, result.groups, lambda: _summary_text(result.groups, result.clocks, args.by), args.format,
           sys.stdout)
    _say(result.errors, result.odd_samples, [f"summary: {note}" for note in result.notes])
    return 2 if len(result.errors) else 0


def _compare(args, client):
    from . import fleet

    try:
        comparison = fleet.compare(args.baseline, args.candidates, by=args.by, client=client, spread=args.spread,
                                   fail_above=args.fail_above, progress=sys.stderr.isatty(), measure=args.measure)
    except fleet.ReportError as error:
        _say(error.errors)
        raise
    rows = comparison.rows
    regressed = rows[rows["regressed"]]
    document = {"format": "zebpkg.fleet-compare", "version": FORMAT_VERSION, "by": args.by,
                "spread": args.spread, "fail_above_percent": args.fail_above, "in": comparison.measure,
                "unit": comparison.unit, "clocks": _clock_records(comparison.clocks),
                "regressions": len(regressed), "rows": _records(rows), "errors": _records(comparison.errors),
                "odd_samples": _records(comparison.odd_samples)}
    _write(document, rows, lambda: _compare_text(comparison, args.by), args.format, sys.stdout)
    _say(comparison.errors, comparison.odd_samples, [f"compare: {note}" for note in comparison.notes])
    for line in _regressions(comparison, args.by):
        print(f"zebpkg-fleet: compare: {line}", file=sys.stderr)
    if not len(rows):
        print("zebpkg-fleet: error: nothing was compared: " + fleet.none_compared(comparison.errors, "candidate"),
              file=sys.stderr)
        return 2
    if len(comparison.errors):
        return 2
    return 1 if len(regressed) else 0


HISTORY_HELP = f"""\
Each group's metric, run by run, and the change points of that series.

A change point splits a group's series where the runs before and after it
differ: E-Divisive means finds the split, a Welch t-test between the
segments beside it must give a p-value below --p-value, and the medians of
those segments must differ by --min-change percent or more; no segment is
shorter than --min-segment runs, so one odd run is an outlier, not a change.
The same series always gives the same points. With the defaults, about 1 in
100 to 150 series of 100 runs of pure 1% noise shows a change point.

Each point names the first run after it (its key and commit), the medians
before and after, the change, its p-value, and the tiles the change lies
on: those whose own change is a quarter of the greatest tile's or more
(none named where they are over half of the tiles: the change is spread
over the chip). Where the manifest names packages and the two around a
point differ, the point also shows the tiles whose image differs, their
used bytes before and after (as zebpkg sizes --diff counts them), what grew
by label and binding, which of them the change lies on, and the bindings
that differ.

A slow drift has no one point: it shows as steps along it, each a change
point of its own where the drift has added up past --min-change.

Runs come from --manifest (a CSV file: a header row naming `report` and
`run`, optionally `package` and `commit`; relative paths lie beside it),
then from the reports given, in their names' natural order (run2 before
run10), each keyed by its file name without the extension. --by run follows
the run's span, the cycles lost at barriers and the critical path's length.
With --cache, each report's summary is kept under its content's hash and
this version, so that only new reports are read; an entry of another
version is written again.

-o PAGE.html also writes the history's page, one self-contained file that
loads nothing (its Content-Security-Policy lets nothing in), as zebpkg
report's pages: the verdict first (the change points, a regression starting
in the newest --last runs, each point in a line), each group that changed
and the {TOP_GROUPS} others with the most cycles plotted run by run (each change point
a line, each segment's median drawn across its runs), then the change
points and what differs in their packages, their numbers the JSON's. It is
written whole or not at all (into a temporary file, then renamed), even when
a report cannot be read (the page names it, as standard error does).

Exit status: 2 for a report, or a package around a change point, that cannot be used (each named; the
rest are analysed) or a page that cannot be written, else 1 with --fail-on-change when a regression starts in
the newest --last runs, else 0."""


def _history_text(found, by):
    from . import fleet, history

    rows = found.change_points
    lines = []
    for row in rows.itertuples():
        commit = f" (commit {row.commit})" if row.commit else ""
        where = f", on tiles {row.tiles} ({100 * row.tiles_share:.0f}% of it)" if row.tiles else ""
        how = "slower" if row.regression else "faster"
        amount = _amount(row.before, found.unit), _amount(row.after, found.unit)
        lines.append(f"{by} {fleet.shown_group(row.group, by)}: {abs(row.change_percent):.2f}% {how} from run "
                     f"{row.run}{commit}: median {amount[0]} -> {amount[1]}, p {row.p_value:.2g}{where}")
        if row.package_before and row.package and row.package_before != row.package:
            lines.append(f"  package {row.package_before} -> {row.package}: " + _package_text(row))
    groups = len(found.series)
    lines.append(f"{len(rows)} change point{'' if len(rows) == 1 else 's'} in {groups} {by} "
                 f"group{'' if groups == 1 else 's'} over {len(found.runs)} run{'' if len(found.runs) == 1 else 's'}"
                 if by != "run" else f"{len(rows)} change point{'' if len(rows) == 1 else 's'} in the run's figures "
                 f"({', '.join(history.RUN_GROUPS)}) over {len(found.runs)} runs")
    return "\n".join(lines)


def _package_text(row):
    """What differs between the packages around a change point, for people."""
    if row.package_bytes_before is None:
        return "not compared (see the errors)"
    if not row.package_tiles and not row.package_bindings:
        return "no tile's image or binding differs"
    said = []
    if row.package_tiles:
        said.append(f"tiles {row.package_tiles} differ ({row.package_bytes_before} -> {row.package_bytes_after} "
                    "bytes used" + (f": {row.package_growth})" if row.package_growth else ")"))
        said.append(f"among them the change's tiles {row.package_located_tiles} ({row.package_located_bytes_before} "
                    f"-> {row.package_located_bytes_after} bytes)" if row.package_located_tiles else
                    "none of them the change's tiles")
    if row.package_bindings:
        said.append(f"bindings {row.package_bindings} differ")
    return "; ".join(said)


def _amount(value, unit):
    return f"{value:.3f} us" if unit == "us" else f"{value:.1f} cycles"


def _series(args):
    """The history's runs: the manifest's, then the reports', each key once."""
    from . import history

    if not (args.reports or args.manifest):
        raise SystemExit("zebpkg-fleet: error: history: no report: give reports or --manifest")
    try:
        runs = history.read_manifest(args.manifest) if args.manifest else []
    except OSError as error:
        raise SystemExit(f"zebpkg-fleet: error: {args.manifest}: {error.strerror}")
    except UnicodeDecodeError as error:
        raise SystemExit(f"zebpkg-fleet: error: {args.manifest}: not UTF-8 text (byte {error.start})")
    except ValueError as error:
        raise SystemExit(f"zebpkg-fleet: error: {error}")
    runs += history.runs_of(args.reports)
    keys = [r.key for r in runs]
    twice = sorted({k for k in keys if keys.count(k) > 1})
    if twice:
        raise SystemExit(f"zebpkg-fleet: error: history: run {zp.quote_text(twice[0])} is in the series twice")
    if args.output:
        inputs = [args.manifest] if args.manifest else []
        inputs += [p for r in runs for p in (r.report, r.package) if p]
        if os.path.abspath(args.output) in {os.path.abspath(p) for p in inputs}:
            raise SystemExit(f"zebpkg-fleet: error: {args.output}: is an input of the history; the page needs "
                             "another name")
    return runs


def _check_history_options(args):
    """What history's options cannot mean, refused before any report is read (SystemExit says it)."""
    if args.last is not None and args.last < args.min_segment:
        raise SystemExit(f"zebpkg-fleet: error: --last {args.last} is below --min-segment {args.min_segment}: a change "
                         "is found once it has lasted that many runs, so a gate on fewer could never fail")
    if args.cache:
        try:
            os.makedirs(args.cache, exist_ok=True)
        except OSError as error:
            raise SystemExit(f"zebpkg-fleet: error: --cache {args.cache}: {error.strerror}") from error
        if not os.access(args.cache, os.W_OK | os.X_OK):
            raise SystemExit(f"zebpkg-fleet: error: --cache {args.cache}: not a folder this process may write in")


def _history(args, client):
    from . import fleet, history

    if args.last is None:
        args.last = args.min_segment

    found = history.history(args.runs, by=args.by, metric=args.metric, measure=args.measure, client=client,
                            cache=args.cache, min_segment=args.min_segment, p_value=args.p_value,
                            min_change=args.min_change, progress=sys.stderr.isatty())
    rows = found.change_points
    newest = {r.key for r in found.runs[-args.last:]} if found.runs else set()
    failing = rows[rows["regression"] & rows["run"].isin(newest)]
    document = {"format": "zebpkg.fleet-history", "version": FORMAT_VERSION, "by": args.by, "metric": args.metric,
                "in": found.measure, "unit": found.unit, "min_segment": args.min_segment, "p_value": args.p_value,
                "min_change_percent": args.min_change, "clocks": _clock_records(found.clocks),
                "runs": [{"run": r.key, "report": r.report, "package": r.package, "commit": r.commit}
                         for r in found.runs],
                "groups": len(found.series), "change_points": _records(rows), "errors": _records(found.errors),
                "odd_samples": _records(found.odd_samples)}
    said = _said(found.errors, found.odd_samples, [f"history: {note}" for note in found.notes])
    # The page first: a reader of standard output that goes away early does not cost it.
    unwritten = _history_page(args, found, document, failing, said) if args.output else None
    _write(document, rows, lambda: _history_text(found, args.by), args.format, sys.stdout)
    for line in said + ([unwritten] if unwritten else []):
        print(line, file=sys.stderr)
    if args.fail_on_change:
        # Said whatever the exit status: trouble elsewhere does not hide a regression from a CI log.
        for row in failing.itertuples():
            print(f"zebpkg-fleet: history: {args.by} {fleet.quoted_group(row.group)}: "
                  f"{row.change_percent:+.2f}% from run {row.run}, one of the newest {args.last}", file=sys.stderr)
    if unwritten or len(found.errors):
        return 2
    return 1 if args.fail_on_change and len(failing) else 0


def _history_page(args, found, document, failing, said):
    """Writes the history's page to args.output, whole or not at all; the error to say where it cannot be."""
    from . import history_page, whole_file

    settings = (f"a change point where the t-test gives below {args.p_value:g}, the medians differ by "
                f"{args.min_change:g}% or more, and no segment is shorter than {args.min_segment} runs")
    newest = {row.run for row in failing.itertuples()}
    points = document["change_points"]
    text = history_page.page(found, points, [p for p in points if p["regression"] and p["run"] in newest], said,
                             args.by, args.metric, settings, args.last, TOP_GROUPS)
    try:
        whole_file.write_text(args.output, text)
    except OSError as error:
        return f"zebpkg-fleet: error: {args.output}: {error.strerror}"
    return None


def _page_name(text):
    if text == "-":
        raise argparse.ArgumentTypeError("a file name is expected (the page is a file, written whole)")
    return text


def _non_negative(text):
    value = float(text)
    if not value >= 0 or math.isinf(value):
        raise argparse.ArgumentTypeError("a number, 0 or more, is expected")
    return value


def _at_least(least):
    def check(text):
        value = int(text)
        if value < least:
            raise argparse.ArgumentTypeError(f"a whole number, {least} or more, is expected")
        return value
    return check


_at_least_one, _at_least_two = _at_least(1), _at_least(2)


def _probability(text):
    value = float(text)
    if not 0 < value <= 1:
        raise argparse.ArgumentTypeError("a p-value above 0, at most 1, is expected")
    return value


def parser():
    top = argparse.ArgumentParser(prog="zebpkg-fleet", description=__doc__.split("\n\n")[0])
    top.add_argument("--version", action="version", version=f"zebpkg-fleet {zp.__version__}")
    commands = top.add_subparsers(dest="command", required=True)

    def common(command):
        command.add_argument("--by", choices=GROUPINGS, default="kernel", help="group by (default kernel)")
        command.add_argument("--format", choices=("text", "csv", "json"), default="text")
        command.add_argument("-v", "--verbose", action="store_true", help="show Dask's own log messages too")
        command.add_argument("--scheduler", metavar="ADDRESS",
                             help="a Dask scheduler's address (default: DASK_SCHEDULER_ADDRESS, else a local cluster)")

    summary = commands.add_parser("summary", help="the fleet's cycles and percentiles per group")
    summary.add_argument("reports", nargs="+", metavar="REPORT", help="reports, or quoted patterns of them")
    common(summary)
    compare = commands.add_parser("compare", help="candidate runs against the baseline runs' spread (exit 1: "
                                  "a regression)")
    compare.add_argument("--baseline", action="append", required=True, metavar="REPORT",
                         help="a baseline report, or a quoted pattern of them (repeatable)")
    compare.add_argument("candidates", nargs="+", metavar="REPORT")
    compare.add_argument("--spread", type=_non_negative, default=3.0,
                         help="robust standard deviations above the baseline median a group may go (default 3)")
    compare.add_argument("--fail-above", type=_non_negative, default=0.0, metavar="PERCENT",
                         help="and percent of the median it may go (default 0)")
    compare.add_argument("--in", dest="measure", choices=("auto", "cycles", "time"), default="auto",
                         help="compare cycles, or time (cycles over each run's clock, in us); default auto: time "
                         "when the runs' clocks differ, else cycles. In time, a run at an unknown clock is trouble "
                         "(exit 2)")
    common(compare)
    from .groupings import HISTORY_BY as BY, METRICS
    history = commands.add_parser("history", help="change points of each group over a series of runs (exit 1 with "
                                  "--fail-on-change: a regression in the newest runs)", description=HISTORY_HELP,
                                  formatter_class=argparse.RawDescriptionHelpFormatter)
    history.add_argument("reports", nargs="*", metavar="REPORT", help="reports, or quoted patterns of them")
    history.add_argument("--manifest", metavar="CSV", help="the runs in order: report, run, [package], [commit]")
    history.add_argument("--metric", choices=METRICS, default="total",
                         help="each run's total cycles of a group, or the p50 or p95 of its steps (default total)")
    history.add_argument("--in", dest="measure", choices=("auto", "cycles", "time"), default="auto",
                         help="cycles, or time (us); default auto: time when the runs' clocks differ")
    history.add_argument("--min-segment", type=_at_least_two, default=5, metavar="RUNS",
                         help="the fewest runs between change points (default 5)")
    history.add_argument("--p-value", type=_probability, default=0.001,
                         help="a change's t-test must give less (default 0.001)")
    history.add_argument("--min-change", type=_non_negative, default=1.0, metavar="PERCENT",
                         help="and its medians differ by this percent or more (default 1)")
    history.add_argument("--fail-on-change", action="store_true",
                         help="exit 1 when a regression starts in the newest --last runs")
    history.add_argument("--last", type=_at_least_one, default=None, metavar="N",
                         help="runs counted as newest (default and least: --min-segment, since a change is found "
                         "once it has lasted that many runs)")
    history.add_argument("--cache", metavar="DIR", help="keep each report's summary here, read again only when new")
    history.add_argument("-o", "--output", type=_page_name, metavar="PAGE.html",
                         help="also write the history's page here: the verdict, each group that changed and the "
                         f"{TOP_GROUPS} others with the most cycles plotted, and the table of change points")
    common(history)
    for action in history._actions:
        if action.dest == "by":
            action.choices = BY
            action.help = "group by, or run: span, lost_at_barriers, critical_path (default kernel)"
    return top


def main(argv=None):
    args = parser().parse_args(argv)
    from . import fleet  # pandas and Dask only for work: help and version need neither
    _quiet_dask(args.verbose)
    try:
        # The reports are found before any cluster starts.
        for name in ("reports", "baseline", "candidates"):
            if hasattr(args, name):
                setattr(args, name, _paths(getattr(args, name)))
        if args.command == "history":
            _check_history_options(args)
            args.runs = _series(args)
        command = {"summary": _summary, "compare": _compare, "history": _history}[args.command]
        with _client(args.scheduler) as client:
            return command(args, client)
    except SystemExit as stop:
        if isinstance(stop.code, str):
            print(stop.code, file=sys.stderr)
            return 2
        raise
    except BrokenPipeError:
        return _closed_pipe()
    except (fleet.ReportError, OSError, TimeoutError) as error:
        print(f"zebpkg-fleet: error: {error}", file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
