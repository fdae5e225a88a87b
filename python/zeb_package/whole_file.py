"""A file written whole or not at all: into a temporary file of its folder,
then renamed over the name, so that a reader (another client, a browser)
sees the old file or the new one, never part of one, and a failed write
leaves no file behind."""

import os
import tempfile


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def write_text(path, text, prefix=".partial-"):
    """Writes `text` (UTF-8) to `path`, replacing any file there, with the
    permissions a new file gets (the temporary file's own are the owner's
    alone). OSError where the folder cannot be written to."""
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(prefix=prefix, suffix=".tmp", dir=folder)
    try:
        os.fchmod(handle, 0o666 & ~_umask())
        with os.fdopen(handle, "w", encoding="utf-8") as file:
            file.write(text)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise
