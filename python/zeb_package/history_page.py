"""The page of a nightly series (zebpkg-fleet history -o FILE): the verdict
first (how many change points, a regression in the newest runs, each
point in one line), then each group that changed and the few others with
the most cycles as a plot of its series (series_plot), then the table of
the change points with what differs in their packages. Self-contained as
zebpkg's pages are (html_page); its numbers are the JSON's own."""

import json

from . import fleet, html_page, series_plot

# At most this many plots of groups that changed, and rows of a table: a page must open whatever the
# series (a chip-wide change by tile changes every tile's group).
PLOTTED_CHANGES = 40
TABLE_ROWS = 1000
METRIC_WORDS = {"total": "total cycles of its steps", "p50": "median step", "p95": "95th percentile step"}


def _exact(value):
    """A JSON value as a cell keeps it (the JSON's own text of a number)."""
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return json.dumps(value) if isinstance(value, (int, float)) else str(value)


def _amount(value, unit):
    return f"{value:.3f}" if unit == "us" else f"{value:.1f}"


def _named(group, by):
    return f"{by} {fleet.shown_group(group, by)}" if by != "run" else f"the run's {group}"


def point_line(point, by, unit):
    """A change point in one line: "kernel k2 is 8.00% slower from run 2026-12-01, on tiles 512..575"."""
    rising = point["regression"]
    words = ("higher", "lower") if by == "run" else ("slower", "faster")
    change = point["change_percent"]
    if change is None:
        how = f"{'up' if rising else 'down'} from {_amount(point['before'], unit)} {unit}"
    else:
        how = f"{abs(change):.2f}% {words[0] if rising else words[1]}"
    commit = f" (commit {point['commit']})" if point["commit"] else ""
    where = f", on tiles {point['tiles']}" if point["tiles"] else ""
    return f"{_named(point['group'], by)} is {how} from run {point['run']}{commit}{where}"


def _counted(n, one, many):
    return f"{html_page.grouped(str(n))} {one if n == 1 else many}"


def _first_of(listed, what):
    """A note where `listed` has more than TABLE_ROWS: how many are shown."""
    if len(listed) <= TABLE_ROWS:
        return ""
    return (f'<p class="note">The first {html_page.grouped(str(TABLE_ROWS))} of {html_page.grouped(str(len(listed)))} '
            f"{what}; the JSON lists them all.</p>\n")


def _verdict(points, failing, by, unit, runs, groups, last):
    kind = ("run figure", "run figures") if by == "run" else (f"{by} group", f"{by} groups")
    counted = (f"{_counted(len(points), 'change point', 'change points')} in "
               f"{_counted(groups, *map(html_page.escaped, kind))} over "
               f"{_counted(runs, 'run', 'runs')}")
    newest = "the newest run" if last == 1 else f"the newest {_counted(last, 'run', 'runs')}"
    if failing:
        named = html_page.escaped(", ".join(_named(p["group"], by) for p in failing))
        head = f'<p class="verdict fail">{counted}; a regression starts in {newest}: {named}</p>\n'
    else:
        head = f'<p class="verdict pass">{counted}; no regression starts in {newest}.</p>\n'
    items = "".join(f"<li>{html_page.escaped(point_line(p, by, unit))}</li>\n" for p in points[:TABLE_ROWS])
    more = _first_of(points, "change points")
    return (f'<section id="verdict">\n<h2>Verdict</h2>\n{head}<ul id="verdict-lines" class="verdict-list">\n'
            f"{items}</ul>\n{more}</section>\n")


def _drawn(found, points, most):
    """The groups drawn: those that changed, in the series' order, then the `most` others with the most cycles."""
    changing = {p["group"] for p in points}
    changed = [g for g in found.series if g in changing]
    ranked = sorted((g for g in found.series if g not in changed), key=lambda g: -found.totals.get(g, 0))
    return changed, ranked[:most]


def _drawn_words(changed, others):
    """Which groups are drawn, in words: "2 groups that changed and the other 5 groups with the most
    cycles over the runs"."""
    said = [f"{changed} group{'' if changed == 1 else 's'} that changed"] if changed else []
    if others:
        said.append(f"the {'other ' if changed else ''}{others} group{'' if others == 1 else 's'} with the most "
                    "cycles over the runs")
    return " and ".join(said) or "no group"


def _plots(found, points, by, metric, most):
    changed, top = _drawn(found, points, most)
    left_out = len(changed) - PLOTTED_CHANGES
    changed = changed[:PLOTTED_CHANGES]
    keys = [r.key for r in found.runs]
    unit = found.unit
    label = html_page.UNITS.get(unit, unit)
    what = METRIC_WORDS[metric] if by != "run" else "the figure"
    out = ['<section id="series">\n<h2>The series</h2>\n',
           f'<p class="note">{_drawn_words(len(changed) + max(left_out, 0), len(top))}, of '
           f"{len(found.series)}: each run a point, each change point a dashed red line before the first run after "
           "it, each segment's median a green line across its runs."
           + (f" {left_out} more groups changed; the table lists their change points." if left_out > 0 else "")
           + "</p>\n"]
    for number, group in enumerate(changed + top):
        own = [p for p in points if p["group"] == group]
        title = f"{_named(group, by)}: {what} in each run ({label})"
        svg = series_plot.plot(title, keys, found.series[group],
                               [(p["index"], p["run"], p["before"], p["after"]) for p in own],
                               f"{metric if by != 'run' else group} ({label})",
                               lambda v: f"{_amount(v, unit)} {label}")
        said = "; ".join(f"from run {html_page.escaped(p['run'])}: {html_page.grouped(_amount(p['before'], unit))} "
                         f"to {html_page.grouped(_amount(p['after'], unit))} {label}" for p in own) or "no change point"
        out.append(f'<figure id="plot-{number}" data-group="{html_page.escaped(group)}">\n'
                   f"<h3>{html_page.escaped(_named(group, by))}</h3>\n{svg}"
                   f"<figcaption>{html_page.escaped(title)}; {said}.</figcaption>\n</figure>\n")
    return "".join(out) + "</section>\n"


def _shown(name, value, by, unit):
    """A change point's value for people (the cell keeps the exact one)."""
    if value is None or value == "":
        return "-" if name in ("change_percent", "tiles_share") or name.startswith("package_bytes") else ""
    if name in ("before", "after"):
        return _amount(value, unit)
    if name == "change_percent":
        return f"{value:+.2f}"
    if name == "p_value":
        return f"{value:.2g}"
    if name == "tiles_share":
        return f"{100 * value:.0f}"
    if name == "group":
        return fleet.shown_group(value, by)
    return str(int(value)) if name.startswith("package_bytes") else str(value)


def _tables(points, by, unit):
    """The change points' table and, where the runs name packages, the table of what differs in them."""
    label = html_page.UNITS.get(unit, unit)
    point = [("group", "t", "figure" if by == "run" else by), ("run", "t", "first run after")]
    if any(p["commit"] for p in points):
        point.append(("commit", "t", None))
    changes = point + [("before", "n", f"median before ({label})"), ("after", "n", f"median after ({label})"),
                       ("change_percent", "n", "change (%)"), ("p_value", "n", "p-value"), ("tiles", "", "on tiles"),
                       ("tiles_share", "n", "tiles' share of it (%)")]
    packages = point + [("package_before", "t", "package before"), ("package", "t", "package after"),
                        ("package_tiles", "", "tiles whose image differs"),
                        ("package_bytes_before", "n", "their used bytes before"),
                        ("package_bytes_after", "n", "and after"),
                        ("package_growth", "w", "what grew (bytes)"),
                        ("package_located_tiles", "", "of them, the change's tiles"),
                        ("package_bindings", "t", "bindings that differ")]

    def rows(columns, among):
        return [[(_exact(p[name]), _shown(name, p[name], by, unit)) for name, _, _ in columns]
                for p in among[:TABLE_ROWS]]

    out = ['<section id="changes">\n<h2>Change points</h2>\n',
           html_page.table("change-points", changes, rows(changes, points)),
           _first_of(points, "rows")]
    compared = [p for p in points if p["package_before"] and p["package"] and p["package_before"] != p["package"]]
    if compared:
        out += ["<h3>What differs in the packages around them</h3>\n",
                '<p class="note">Between the last package before a change point and the first after it: the tiles '
                "whose image differs, their used bytes and what grew by label and binding (as zebpkg sizes --diff counts "
                "them), those of them the change lies on, and the bindings "
                "that differ.</p>\n", html_page.table("package-changes", packages, rows(packages, compared)),
                _first_of(compared, "rows")]
    return "".join(out) + "</section>\n"


def page(found, points, failing, said, by, metric, settings, last, top=5):
    """The page's HTML: `found` (a History), `points` its change points as
    the JSON lists them, `failing` those a --fail-on-change would fail on,
    `said` the lines standard error says, `settings` the detector's words;
    `top` the groups drawn besides those that changed, the ones with the
    most cycles over the runs."""
    runs = found.runs
    span = f", {runs[0].key} to {runs[-1].key}" if runs else ""
    subtitle = (f"zebpkg-fleet history: {len(runs)} run{'' if len(runs) == 1 else 's'}{span}; by {by}, "
                f"metric {metric}, in {html_page.UNITS.get(found.unit, found.unit)}; {settings}")
    body = ['<nav><a href="#verdict">Verdict</a><a href="#series">The series</a>'
            '<a href="#changes">Change points</a></nav>\n',
            _verdict(points, failing, by, found.unit, len(runs), len(found.series), last)]
    body.append(_plots(found, points, by, metric, top) if found.series else
                '<section id="series">\n<h2>The series</h2>\n<p class="note">No series: no run was read.</p>\n'
                "</section>\n")
    body.append(_tables(points, by, found.unit))
    what = "the run's figures" if by == "run" else f"{by} groups"
    return html_page.document(f"History of {what} over {len(runs)} run{'' if len(runs) == 1 else 's'}", subtitle,
                              said, "".join(body), series_plot.STYLE)
