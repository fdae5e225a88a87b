"""What changed in the program around a change point, as `zebpkg sizes
--diff` counts it: the tiles whose image differs between two packages, their
used bytes before and after and the growth by label (code, data, zero fill,
slices), the bindings whose bytes changed, and the bindings added, removed
or reshaped, so that code that changed on exactly the slower tiles stands
out.

    change = package_change("before.zpkg", "after.zpkg")
    change.tiles  # physical tiles whose image differs, rising
"""

import collections

import zeb_package as zp

# The tiles whose image differs (entry, addresses or any segment; or that
# one package alone has), rising; each one's used bytes before and after (0
# where the package lacks it), every byte under one label as `zebpkg sizes`
# counts it; the change of each label's bytes over the whole package, and of
# each binding's (by name; within the slices' change), where not 0; the
# bindings whose dtype or shape differ or that one package alone has
# ("inputs/x").
PackageChange = collections.namedtuple("PackageChange",
                                       "tiles bytes_before bytes_after labels binding_bytes bindings")


def _used(view):
    """{tile: {label: bytes}} and {binding: bytes} of a package's used memory."""
    table = view.sizes_table()
    by_tile = collections.defaultdict(collections.Counter)
    by_binding = collections.Counter()
    for tile, label, binding, count in zip(table["tile"].tolist(), table["label"].tolist(),
                                           table["binding"].tolist(), table["bytes"].tolist()):
        if label == "free":
            continue
        by_tile[int(tile)][label] += int(count)
        if label == "slice":
            by_binding[binding] += int(count)
    return by_tile, by_binding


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


def _changes(before, after):
    """The nonzero changes from one Counter to the other, largest first, then by name."""
    changed = {key: after.get(key, 0) - before.get(key, 0) for key in set(before) | set(after)}
    return dict(sorted(((k, v) for k, v in changed.items() if v != 0), key=lambda kv: (-abs(kv[1]), kv[0])))


def growth_text(change):
    """A PackageChange's growth for people: each label's change, the largest
    first, the bindings' within the slices' ("code +512, slice +2048 (w +2048)")."""
    said = []
    labels = dict(change.labels)
    if change.binding_bytes and "slice" not in labels:
        labels["slice"] = 0  # bytes moved between bindings: the slices' total did not change
    for label, bytes_ in labels.items():
        within = ""
        if label == "slice" and change.binding_bytes:
            within = " (" + ", ".join(f"{name} {b:+}" for name, b in change.binding_bytes.items()) + ")"
        said.append(f"{label} {bytes_:+}{within}")
    return ", ".join(said)


def package_change(before, after):
    """The PackageChange from package `before` to package `after` (paths);
    UnreadablePackage names one that cannot be read."""
    with _open(before) as old, _open(after) as new:
        old_tiles = {int(t.physical_tile): t for t in old.tiles}
        new_tiles = {int(t.physical_tile): t for t in new.tiles}
        changed = [n for n in sorted(set(old_tiles) | set(new_tiles))
                   if n not in old_tiles or n not in new_tiles or old_tiles[n] != new_tiles[n]]
        (old_used, old_binding_bytes), (new_used, new_binding_bytes) = _used(old), _used(new)
        old_bindings, new_bindings = _bindings(old), _bindings(new)
    # What grew over the whole package, as sizes --diff's totals by label: a
    # binding's slices are no part of a tile's image, so they may change on
    # tiles whose image does not.
    labels_before, labels_after = collections.Counter(), collections.Counter()
    for used in old_used.values():
        labels_before.update(used)
    for used in new_used.values():
        labels_after.update(used)
    bindings = sorted(name for name in set(old_bindings) | set(new_bindings)
                      if old_bindings.get(name) != new_bindings.get(name))
    return PackageChange(changed,
                         [sum(old_used.get(n, {}).values()) for n in changed],
                         [sum(new_used.get(n, {}).values()) for n in changed],
                         _changes(labels_before, labels_after),
                         _changes(old_binding_bytes, new_binding_bytes),
                         bindings)
