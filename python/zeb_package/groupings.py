"""The ways samples group, as `zebpkg profile summary --by` has them: the
library's list, in its order."""

from . import grouping_names

GROUPINGS = tuple(grouping_names())
