"""The Python examples of the README and the guides (docs/*.md) run as written."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import zeb_package as zp

SOURCE = pathlib.Path(__file__).resolve().parents[2]
DOCUMENTS = [SOURCE / "README.md", *sorted((SOURCE / "docs").glob("*.md"))]
PYTHON_GUIDE = SOURCE / "docs" / "python.md"


def examples(document):
    return re.findall(r"```python\n(.*?)```", document.read_text(), re.S)


def run_code(code, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(zp.__file__)))
    result = subprocess.run([sys.executable, "-c", "import zeb_package as zp\n" + code], cwd=tmp_path, env=env,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stdout


def run_example(number, tmp_path):
    return run_code(examples(PYTHON_GUIDE)[number], tmp_path)


# Every example of every document, beside the sample package and report it
# names (app.zpkg, run.zprof): the ones below also check what they print.
EVERY_EXAMPLE = [pytest.param(document, number, id=f"{document.name}-{number}")
                 for document in DOCUMENTS for number in range(len(examples(document)))]


def test_the_documents_have_python_examples():
    assert len(examples(PYTHON_GUIDE)) >= 3


@pytest.mark.parametrize(("document", "number"), EVERY_EXAMPLE)
def test_every_example_runs(document, number, tmp_path):
    code = examples(document)[number]
    if "pandas" in code:
        pytest.importorskip("pandas")
    zp.Application.sample().write_file(tmp_path / "app.zpkg")
    zp.ProfileReport.sample().write_file(tmp_path / "run.zprof")
    run_code(code, tmp_path)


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


def test_the_readme_barriers_example_names_no_tile_where_nobody_waited(tmp_path):
    pytest.importorskip("pandas")
    # 16 tiles arrive together at 4 of 5 barriers; at barrier 2, tile 5 comes 700 cycles after the others.
    tiles = [zp.TileProfile(physical_tile=t, samples=[]) for t in range(16)]
    start = 5000
    for barrier in range(5):
        release = start + 1000 + (700 if barrier == 2 else 0)
        for t, tile in enumerate(tiles):
            arrival = start + 1000 + (700 if barrier == 2 and t == 5 else 0)
            tile.samples.append(zp.CycleSample(step=zp.ProfileStep(kind=zp.ProfileStepKind.Compute),
                                               start_cycle=start, end_cycle=arrival))
            tile.samples.append(zp.CycleSample(step=zp.ProfileStep(kind=zp.ProfileStepKind.Synchronization),
                                               start_cycle=arrival, end_cycle=release + 100))
        start = release + 100
    zp.ProfileReport(clock_hz=1, tiles=tiles).write_file(tmp_path / "run.zprof")
    output = run_example(2, tmp_path)
    # The second series printed: the tiles most often last.
    last = re.split(r"^Name: .*$", output, flags=re.M)[1]
    assert re.findall(r"^\d+ +\d+$", last, re.M) == ["5    1"], output
    if "ZEBPKG" in os.environ:  # what the command says
        said = subprocess.run([os.environ["ZEBPKG"], "profile", "barriers", "run.zprof"], cwd=tmp_path,
                              capture_output=True, text=True, check=True).stdout
        assert "\nmost often last: tile 5 (1 of 5)\n" in said


def test_the_readme_sizes_example_runs(tmp_path):
    pytest.importorskip("pandas")
    window = 0x4C000
    # Tile 3 holds 0x1000 of code and weight w's 0x3000 over its last 0x800 and past it; tile 8 only code.
    zp.Application(
        tiles=[zp.TileImage(physical_tile=8, segments=[zp.Segment(address=window, memory_size=0x100, flags=1)]),
               zp.TileImage(physical_tile=3, segments=[zp.Segment(address=window, memory_size=0x1000, flags=1)])],
        weights=[zp.Binding(name="w", slices=[zp.RegionSlice(tile=3, tile_address=window + 0x800, size=0x3000)])],
    ).write_file(tmp_path / "app.zpkg")
    lines = run_example(3, tmp_path).splitlines()
    assert lines[1:3] == ["3    14336", "8      256"], lines  # 0x800 of code and 0x3000 of slice, each byte once
    assert "3     w          12288" in lines, lines
