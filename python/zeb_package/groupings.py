"""The ways samples group, as `zebpkg profile summary --by` has them."""

GROUPINGS = ("kind", "kernel", "operation", "tile", "phase", "epoch")
