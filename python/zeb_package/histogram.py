"""Mergeable histograms of step durations: fixed, log-spaced buckets.

Every report's histogram has the same buckets, so the histograms of a fleet
add up, and its percentiles come from the sums, never from all samples in
one place. Bucket 0 holds durations of 0 cycles; bucket b >= 1 holds the
durations d with ceil(GROWTH**(b-1)) <= d < ceil(GROWTH**b). A percentile is
reported as its bucket's representative value, the harmonic mean of the
bucket's least and greatest durations, which is within
RELATIVE_ERROR = (GROWTH - 1) / (GROWTH + 1) (0.99%) of every duration in it;
buckets below 50 cycles hold one duration each and are exact. A summary
keeps each bucket's least and greatest duration beside it (they merge
exactly), and a percentile is clamped into them: never outside the samples,
and exact where they are all equal.
"""

import fractions
import math

import numpy as np

GROWTH = fractions.Fraction(51, 50)  # 1.02: each bucket's bounds 2% apart
RELATIVE_ERROR = float((GROWTH - 1) / (GROWTH + 1))
MAX_DURATION = 2**32 - 1  # a sample's cycles: a 32-bit counter's difference


def _lower_bounds():
    """The least duration of each bucket, computed exactly (no floating-point pow)."""
    bounds = [0, 1]
    power = fractions.Fraction(1)
    while bounds[-1] <= MAX_DURATION:
        power *= GROWTH
        bounds.append(-((-power.numerator) // power.denominator))  # ceil
    return np.array(bounds, dtype=np.int64)


# LOWER[b] is bucket b's least duration; LOWER[-1] lies past every duration.
LOWER = _lower_bounds()
BUCKETS = len(LOWER) - 1
# Durations below EXACT_BELOW (50) have a bucket each: their percentiles are exact.
EXACT_BELOW = int(LOWER[np.flatnonzero(np.diff(LOWER) > 1)[0]])


def bucket_of(durations):
    """The bucket of each duration (an array of unsigned integers)."""
    return (np.searchsorted(LOWER, np.asarray(durations, dtype=np.int64), side="right") - 1).astype(np.int16)


def representative(buckets):
    """The value a percentile in each bucket is reported as (float cycles)."""
    buckets = np.asarray(buckets, dtype=np.int64)
    least = LOWER[buckets].astype(np.float64)
    # (the top bucket reaches past any duration a 32-bit counter gives)
    greatest = np.minimum(np.maximum(LOWER[buckets + 1] - 1, LOWER[buckets]), MAX_DURATION).astype(np.float64)
    with np.errstate(invalid="ignore", divide="ignore"):
        value = 2 * least * greatest / (least + greatest)
    return np.where(buckets == 0, 0.0, value)


def percentile(buckets, counts, percent, least=None, greatest=None):
    """The nearest-rank percentile of a histogram given as (bucket, count)
    pairs in rising bucket order: the representative of the bucket holding
    the sample of rank ceil(percent/100 * n), clamped into that bucket's
    least and greatest duration when they are given (arrays beside
    `buckets`), which makes it exact where they are equal."""
    counts = np.asarray(counts, dtype=np.int64)
    total = int(counts.sum())
    if total == 0:
        return float("nan")
    rank = max(1, math.ceil(fractions.Fraction(percent) * total / 100))
    place = int(np.searchsorted(np.cumsum(counts), rank, side="left"))
    value = float(representative(np.asarray(buckets)[place:place + 1])[0])
    if least is not None:
        value = max(value, float(least[place]))
    if greatest is not None:
        value = min(value, float(greatest[place]))
    return value
