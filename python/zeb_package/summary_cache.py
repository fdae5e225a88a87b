"""A folder of reports' summaries, so that a history over a thousand reports
summarises only tonight's.

An entry is keyed by the report's content (its SHA-256) and what was
summarised of it (`kind`, such as "kernel"), and holds the tool's version:
an entry another version wrote is ignored and written again, as is one that
cannot be read. Entries are JSON (never code that loading would run),
written whole or not at all: into a temporary file of the folder, then
renamed over the entry, so that several clients at once read either the old
entry or the new, never part of one.
"""

import hashlib
import json
import os

import zeb_package as zp
from . import whole_file

LAYOUT = 1  # of an entry's fields: a change makes every entry another version's


def content_key(path):
    """The SHA-256 of the file's bytes, in hex."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while chunk := file.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def _version():
    return f"{zp.__version__}/{LAYOUT}"


def _entry(folder, key, kind):
    return os.path.join(folder, f"{key}.{kind}.json")


def load(folder, key, kind):
    """The value stored under (key, kind) by this version, or None."""
    try:
        with open(_entry(folder, key, kind), encoding="utf-8") as file:
            entry = json.load(file)
    except (OSError, ValueError):
        return None
    if not isinstance(entry, dict) or entry.get("version") != _version() or "value" not in entry:
        return None
    return entry["value"]


def store(folder, key, kind, value):
    """Stores `value` (what json can write) under (key, kind), replacing any
    entry there; a folder that cannot be written to raises OSError."""
    os.makedirs(folder, exist_ok=True)
    whole_file.write_text(_entry(folder, key, kind), json.dumps({"version": _version(), "value": value},
                                                                 separators=(",", ":")), prefix=".entry-")
