"""What the fleet's tests share: a local Dask cluster, the installed
zebpkg-fleet command, and the JSON Schema its documents must meet."""
import json
import os
import pathlib
import subprocess

import pytest

SCHEMA = pathlib.Path(__file__).resolve().parents[2] / "schema" / "zebpkg.schema.json"


@pytest.fixture(scope="module")
def client():
    """A local cluster of two worker processes on the loopback address, stopped at the end."""
    distributed = pytest.importorskip("distributed")
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0", timeout=60) as cluster:
        with distributed.Client(cluster, timeout=60) as connected:
            yield connected


def fleet_command(*args, env=None):
    """zebpkg-fleet as installed beside zebpkg ($ZEBPKG), with `env` added to the environment."""
    command = os.path.join(os.path.dirname(os.environ["ZEBPKG"]), "zebpkg-fleet")
    return subprocess.run([command, *map(str, args)], capture_output=True, text=True, timeout=300,
                          env=None if env is None else {**os.environ, **env})


def conforms(document):
    """`document`, once it has met the JSON Schema."""
    jsonschema = pytest.importorskip("jsonschema")
    jsonschema.validate(document, json.loads(SCHEMA.read_text()))
    return document
