"""A group's series as an inline SVG plot: the runs along the x axis in
their order, the metric up the y axis, a point for each run, each change
point a vertical line between the last run before it and the first after,
and each segment's median a horizontal line across its runs. Every text in
it is escaped (group and run names come from the reports and the
manifest); each element carries what it stands for (data-run, data-v) for
machines, and a run's point its key and value on hover."""

import math

import numpy as np

from .html_page import escaped

WIDTH, HEIGHT = 960, 280
LEFT, RIGHT, TOP, BOTTOM = 84, 16, 14, 54
# Run keys written under the axis, at most (the first, the last, the change points' and evenly between).
RUN_LABELS = 8
LABEL_CHARS = 16
CHAR_WIDTH, LABEL_GAP = 7.5, 10  # a 12 px font's characters at most (digits are 7 px), and the space between


def _ticks(low, high, count=5):
    """Round values from low to high, about `count` of them."""
    raw = (high - low) / max(count - 1, 1)
    power = 10 ** math.floor(math.log10(raw))
    step = next(m * power for m in (1, 2, 2.5, 5, 10) if m * power >= raw)
    first = math.ceil(low / step) * step
    return [first + i * step for i in range(int((high - first) / step + 1e-9) + 1)]


def _tick_text(value):
    text = f"{value:,.6g}" if abs(value) < 1e15 else f"{value:.3g}"
    return text if "e" in text or "." not in text else text.rstrip("0").rstrip(".")


def _cut(text):
    return text if len(text) <= LABEL_CHARS else text[:LABEL_CHARS - 1] + "\u2026"


def _run_keys(keys, changes, x, baseline):
    """The run keys written under the axis: the change points' first, then the ends', then evenly spaced ones,
    each where it overlaps none kept before it (widths estimated from the font's size)."""
    n = len(keys)
    spread = set(range(n)) if n <= RUN_LABELS else {round(k * (n - 1) / (RUN_LABELS - 1)) for k in range(RUN_LABELS)}
    wanted = sorted({0, n - 1} | changes | spread,
                    key=lambda i: (i not in changes, i not in (0, n - 1), i))
    kept = []
    for i in wanted:
        width = CHAR_WIDTH * len(_cut(str(keys[i])))
        # The ends' keys run inwards from their points, so that none passes the plot's edge.
        anchor = "start" if i == 0 and n > 1 else "end" if i == n - 1 and n > 1 else "middle"
        left = x(i) - {"start": 0, "end": width, "middle": width / 2}[anchor]
        if all(left + width + LABEL_GAP <= other[1] or other[1] + other[2] + LABEL_GAP <= left for other in kept):
            kept.append((i, left, width, anchor))
    return [f'<text class="run-key" x="{x(i):.2f}" y="{baseline}" text-anchor="{anchor}">{escaped(_cut(str(keys[i])))}'
            "</text>\n" for i, _, _, anchor in sorted(kept)]


def plot(title, keys, values, points, y_label, shown):
    """The SVG of `values` (one per run, keyed `keys`) with its change
    points (`points`: (index of the first run after, run key, median
    before, median after)), titled `title`, its y axis `y_label`; `shown`
    writes a value for people."""
    n = len(values)
    bounds = [0] + [p[0] for p in points] + [n]
    medians = [points[0][2]] + [p[3] for p in points] if points else [float(np.median(values))]
    low, high = min(min(values), *medians), max(max(values), *medians)
    if high == low:
        low, high = low - max(abs(low) * 0.05, 1), high + max(abs(high) * 0.05, 1)
    pad = (high - low) * 0.08
    low, high = low - pad, high + pad
    inner_w, inner_h = WIDTH - LEFT - RIGHT, HEIGHT - TOP - BOTTOM

    def x(i):
        return LEFT + (inner_w * (i + 0.5) / n)

    def y(v):
        return TOP + inner_h * (high - v) / (high - low)

    out = [f'<svg class="series" viewBox="0 0 {WIDTH} {HEIGHT}" width="{WIDTH}" height="{HEIGHT}" role="img" '
           f'aria-label="{escaped(title)}" xmlns="http://www.w3.org/2000/svg">\n<title>{escaped(title)}</title>\n',
           f'<rect class="frame" x="{LEFT}" y="{TOP}" width="{inner_w}" height="{inner_h}"/>\n']
    for tick in _ticks(low, high):
        out.append(f'<line class="grid" x1="{LEFT}" x2="{LEFT + inner_w}" y1="{y(tick):.2f}" y2="{y(tick):.2f}"/>'
                   f'<text class="tick" x="{LEFT - 6}" y="{y(tick) + 4:.2f}" text-anchor="end">'
                   f"{escaped(_tick_text(tick))}</text>\n")
    out += _run_keys(keys, {p[0] for p in points}, x, TOP + inner_h + 16)
    for index, key, _, _ in points:
        at = (x(index - 1) + x(index)) / 2
        out.append(f'<line class="change" data-run="{escaped(key)}" x1="{at:.2f}" x2="{at:.2f}" y1="{TOP}" '
                   f'y2="{TOP + inner_h}"/>\n')
    half = 0.4 * inner_w / n  # a median's line reaches almost halfway to the next run
    for start, end, median in zip(bounds, bounds[1:], medians):
        out.append(f'<line class="median" data-from="{escaped(keys[start])}" data-to="{escaped(keys[end - 1])}" '
                   f'data-v="{median!r}" x1="{x(start) - half:.2f}" x2="{x(end - 1) + half:.2f}" '
                   f'y1="{y(median):.2f}" y2="{y(median):.2f}"><title>median of runs {escaped(keys[start])} to '
                   f"{escaped(keys[end - 1])}: {escaped(shown(median))}</title></line>\n")
    for i, value in enumerate(values):
        out.append(f'<circle class="run" data-run="{escaped(keys[i])}" data-v="{float(value)!r}" cx="{x(i):.2f}" '
                   f'cy="{y(value):.2f}" r="3"><title>run {escaped(keys[i])}: {escaped(shown(value))}</title>'
                   "</circle>\n")
    out.append(f'<text class="axis" x="{LEFT + inner_w / 2}" y="{HEIGHT - 8}" text-anchor="middle">run, in the '
               f'series\u2019 order</text>\n'
               f'<text class="axis" transform="translate(16 {TOP + inner_h / 2}) rotate(-90)" '
               f'text-anchor="middle">{escaped(y_label)}</text>\n</svg>\n')
    return "".join(out)


STYLE = """
figure svg.series { display: block; max-width: 100%; height: auto; font: 12px "DejaVu Sans", system-ui, sans-serif; }
svg.series .frame { fill: #fff; stroke: var(--rule); }
svg.series .grid { stroke: #ececec; }
svg.series .tick, svg.series .run-key { fill: var(--muted); }
svg.series .axis { fill: var(--ink); }
svg.series .run { fill: #4c78a8; }
svg.series .change { stroke: #b1141a; stroke-width: 2; stroke-dasharray: 6 3; }
svg.series .median { stroke: #2f7a26; stroke-width: 2; }
"""
