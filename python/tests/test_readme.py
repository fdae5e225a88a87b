"""The README's Python examples run as written."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import zeb_package as zp

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def run_example(number, tmp_path):
    example = re.findall(r"```python\n(.*?)```", README.read_text(), re.S)[number]
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zp.__file__)))
    result = subprocess.run([sys.executable, "-c", "import zeb_package as zp\n" + example], cwd=tmp_path, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_the_readme_example_runs(tmp_path):
    zp.Application.sample().write_file(tmp_path / "app.zpkg")
    assert run_example(0, tmp_path) == "0.1.0 1 b'\\x01\\x02\\x03\\x04'\n"


def test_the_readme_pandas_example_runs(tmp_path):
    pytest.importorskip("pandas")  # Debian's python3-pandas, which the scripts install
    zp.ProfileReport.sample().write_file(tmp_path / "run.zprof")
    table = run_example(1, tmp_path)
    # One row per tile and kind, with the percentiles asked for.
    assert "count" in table and "99%" in table and "Compute" in table and "Synchronization" in table


def test_the_readme_barriers_example_runs(tmp_path):
    pytest.importorskip("pandas")
    sync = zp.ProfileStep(kind=zp.ProfileStepKind.Synchronization)
    # Tile 4 arrives last at both barriers, 30 and then 10 cycles after tile 2.
    zp.ProfileReport(tiles=[
        zp.TileProfile(physical_tile=2, samples=[zp.CycleSample(step=sync, start_cycle=10, end_cycle=40),
                                                 zp.CycleSample(step=sync, start_cycle=50, end_cycle=60)]),
        zp.TileProfile(physical_tile=4, samples=[zp.CycleSample(step=sync, start_cycle=40, end_cycle=40),
                                                 zp.CycleSample(step=sync, start_cycle=60, end_cycle=60)]),
    ]).write_file(tmp_path / "run.zprof")
    lines = run_example(2, tmp_path).splitlines()
    assert lines[1:3] == ["0    30", "1    10"]  # the barriers, costliest first
    assert "4    2" in lines  # tile 4, last twice
