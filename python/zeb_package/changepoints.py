"""Change points of a series of runs: E-Divisive means with a Welch t-test.

A series is split where the energy statistic (E-Divisive means, alpha 1)
between its two sides is greatest, the split kept when a Welch t-test
between the two sides says it is significant, and each side split again
the same way (bisection). The points found are then tested again against
their neighbours' segments, and those that are no longer significant, or
change the median by less than the practical threshold, are dropped until
every one left stands. Nothing is random: the same series gives the same
points. No segment is shorter than `min_segment` runs, so one odd run is an
outlier, never a change of its own.

    points = change_points(values, min_segment=5, p_value=0.001, min_change=1.0)
    # [ChangePoint(index=60, ...)]: runs 60 and after differ from those before
"""

import collections
import math

import numpy as np

# A change point: `index` the first run after it; the medians of the
# segments before and after (bounded by the neighbouring points); the change
# of the median in percent of the one before (nan where that is 0); the
# Welch t-test's two-sided p-value between the segments; their bounds
# [start, index) and [index, end).
ChangePoint = collections.namedtuple("ChangePoint", "index before after change_percent p_value start end")


def _betacf(a, b, x):
    """The continued fraction of the regularized incomplete beta function (modified Lentz's method)."""
    tiny, epsilon = 1e-300, 1e-15
    qab, qap, qam = a + b, a + 1.0, a - 1.0
    c, d = 1.0, 1.0 - qab * x / qap
    d = 1.0 / (d if abs(d) > tiny else tiny)
    h = d
    for m in range(1, 10_000):
        m2 = 2 * m
        aa = m * (b - m) * x / ((qam + m2) * (a + m2))
        d = 1.0 + aa * d
        d = 1.0 / (d if abs(d) > tiny else tiny)
        c = 1.0 + aa / c
        c = c if abs(c) > tiny else tiny
        h *= d * c
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2))
        d = 1.0 + aa * d
        d = 1.0 / (d if abs(d) > tiny else tiny)
        c = 1.0 + aa / c
        c = c if abs(c) > tiny else tiny
        step = d * c
        h *= step
        if abs(step - 1.0) < epsilon:
            break
    return h


def regularized_beta(a, b, x):
    """I_x(a, b), for a, b > 0 and 0 <= x <= 1."""
    if x <= 0.0:
        return 0.0
    if x >= 1.0:
        return 1.0
    front = math.exp(math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x))
    # The fraction converges fast on the side of the mean; the other side by symmetry.
    if x < (a + 1.0) / (a + b + 2.0):
        return front * _betacf(a, b, x) / a
    return 1.0 - front * _betacf(b, a, 1.0 - x) / b


def student_two_sided(t, df):
    """P(|T| >= |t|) for Student's t with `df` (real, > 0) degrees of freedom."""
    if math.isnan(t):
        return 1.0
    if math.isinf(t):
        return 0.0
    return regularized_beta(df / 2.0, 0.5, df / (df + t * t))


def welch_p_value(left, right):
    """The two-sided p-value of Welch's t-test between two samples of 2 or
    more values each: 1 where both are constant and equal, 0 where both are
    constant and differ."""
    n1, n2 = len(left), len(right)
    m1, m2 = float(np.mean(left)), float(np.mean(right))
    v1, v2 = float(np.var(left, ddof=1)) / n1, float(np.var(right, ddof=1)) / n2
    if v1 + v2 == 0.0:
        return 1.0 if m1 == m2 else 0.0
    t = (m1 - m2) / math.sqrt(v1 + v2)
    df = (v1 + v2) ** 2 / ((v1 * v1 / (n1 - 1) if n1 > 1 else 0.0) + (v2 * v2 / (n2 - 1) if n2 > 1 else 0.0))
    return student_two_sided(t, df)


def energy_statistics(values, min_segment):
    """The E-Divisive means statistic of each split of `values` into two
    sides of `min_segment` or more: an array over the split points
    min_segment .. len - min_segment (the first index of the right side)."""
    x = np.asarray(values, dtype=np.float64)
    n = len(x)
    distances = np.abs(x[:, None] - x[None, :])
    # Sums of the leading and trailing square blocks of the distances, from cumulative sums.
    leading = np.cumsum(np.cumsum(distances, axis=0), axis=1)
    trailing = np.cumsum(np.cumsum(distances[::-1, ::-1], axis=0), axis=1)
    total = leading[-1, -1]
    splits = np.arange(min_segment, n - min_segment + 1)
    left = leading[splits - 1, splits - 1]
    right = trailing[n - splits - 1, n - splits - 1]
    between = (total - left - right) / 2
    m, k = splits.astype(np.float64), (n - splits).astype(np.float64)
    within_left = np.where(m > 1, left / np.maximum(m * (m - 1), 1), 0.0)
    within_right = np.where(k > 1, right / np.maximum(k * (k - 1), 1), 0.0)
    energy = 2 * between / (m * k) - within_left - within_right
    return m * k / (m + k) * energy


def _change(before, after):
    return 100.0 * (after - before) / before if before else float("nan")


def _point(values, start, index, end):
    left, right = values[start:index], values[index:end]
    before, after = float(np.median(left)), float(np.median(right))
    return ChangePoint(index, before, after, _change(before, after), welch_p_value(left, right), start, end)


def _stands(point, p_value, min_change):
    """Significant, and a change of the median of at least min_change percent."""
    if point.p_value >= p_value:
        return False
    change = point.change_percent
    return abs(change) >= min_change if not math.isnan(change) else point.after != point.before


def change_points(values, min_segment=5, p_value=0.001, min_change=1.0):
    """The change points of `values` (a series in run order), earliest first
    (a list of ChangePoint): each splits its neighbours' segments into two
    of `min_segment` (2 or more) runs or more whose Welch t-test gives a
    p-value below `p_value` and whose medians differ by `min_change`
    percent or more."""
    if min_segment < 2:
        raise ValueError(f"min_segment: 2 or more, not {min_segment}")
    x = np.asarray(values, dtype=np.float64)
    if not np.isfinite(x).all():
        raise ValueError("values: finite numbers only")
    found, pending = set(), [(0, len(x))]
    while pending:
        start, end = pending.pop()
        if end - start < 2 * min_segment:
            continue
        statistics = energy_statistics(x[start:end], min_segment)
        index = start + min_segment + int(np.argmax(statistics))  # (the first of equal greatest: deterministic)
        if _point(x, start, index, end).p_value < p_value:
            found.add(index)
            pending += [(start, index), (index, end)]
    # Each point against its neighbours' segments, the weakest dropped first, until all stand.
    points = sorted(found)
    while True:
        bounds = [0] + points + [len(x)]
        tested = [_point(x, bounds[i], bounds[i + 1], bounds[i + 2]) for i in range(len(points))]
        weak = [p for p in tested if not _stands(p, p_value, min_change)]
        if not weak:
            return tested
        points.remove(max(weak, key=lambda p: (p.p_value, -abs(p.change_percent) if not math.isnan(
            p.change_percent) else 0.0, p.index)).index)
