"""What changed in the program around a change point: the tiles whose image
differs between two packages, how much memory their segments take before
and after, and the bindings added, removed or reshaped, so that code that
changed on exactly the slower tiles stands out.

    change = package_change("before.zpkg", "after.zpkg")
    change.tiles  # physical tiles whose image differs, rising
"""

import collections

import zeb_package as zp

# The tiles whose image differs (entry, addresses or any segment; or that
# one package alone has), rising; each one's segments' memory in bytes
# before and after (0 where the package lacks it); the bindings whose dtype
# or shape differ or that one package alone has ("inputs/x").
PackageChange = collections.namedtuple("PackageChange", "tiles bytes_before bytes_after bindings")


def _memory(tile):
    return sum(int(s.memory_size) for s in tile.segments) if tile is not None else 0


def _bindings(view):
    found = {}
    for role in ("inputs", "outputs", "weights"):
        for binding in getattr(view, role):
            found[f"{role}/{binding.name}"] = (binding.dtype, tuple(binding.shape))
    return found


class UnreadablePackage(Exception):
    """A package that cannot be read: `path`, and `error`, what the reader raised."""

    def __init__(self, path, error):
        super().__init__(f"{path}: {error}")
        self.path, self.error = path, error


def _open(path):
    try:
        return zp.ApplicationView.open(path)
    except (zp.PackageError, OSError, ValueError) as error:
        raise UnreadablePackage(path, error) from error


def package_change(before, after):
    """The PackageChange from package `before` to package `after` (paths);
    UnreadablePackage names one that cannot be read."""
    with _open(before) as old, _open(after) as new:
        old_tiles = {int(t.physical_tile): t for t in old.tiles}
        new_tiles = {int(t.physical_tile): t for t in new.tiles}
        changed = [n for n in sorted(set(old_tiles) | set(new_tiles))
                   if n not in old_tiles or n not in new_tiles or old_tiles[n] != new_tiles[n]]
        sizes_before = [_memory(old_tiles.get(n)) for n in changed]
        sizes_after = [_memory(new_tiles.get(n)) for n in changed]
        old_bindings, new_bindings = _bindings(old), _bindings(new)
    bindings = sorted(name for name in set(old_bindings) | set(new_bindings)
                      if old_bindings.get(name) != new_bindings.get(name))
    return PackageChange(changed, sizes_before, sizes_after, bindings)
