"""The ways samples group, as `zebpkg profile summary --by` has them: the
library's list, in its order."""

from . import grouping_names

GROUPINGS = tuple(grouping_names())

# What zebpkg-fleet history follows: a grouping's groups, or "run", the
# run's own figures (zeb_package.history.RUN_GROUPS); and of each group,
# the total cycles or a percentile of its steps' durations.
HISTORY_BY = GROUPINGS + ("run",)
METRICS = ("total", "p50", "p95")
