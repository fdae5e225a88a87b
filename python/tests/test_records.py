"""Records from Python: construction, equality, text form, reading and writing."""
import copy
import os
import inspect
import pathlib
import pickle
import pydoc

import pytest

import zeb_package as zp


def test_sample_round_trips_through_bytes_and_files(tmp_path):
    app = zp.Application.sample()
    data = app.write()
    assert isinstance(data, bytes)
    assert zp.Application.read(data) == app
    assert zp.Application.read(memoryview(data)) == app
    assert zp.Application.read(bytearray(data)) == app

    app.write_file(tmp_path / "app.zpkg")
    assert (tmp_path / "app.zpkg").read_bytes() == data
    for path in (tmp_path / "app.zpkg", str(tmp_path / "app.zpkg")):
        assert zp.Application.read_file(path) == app
        assert zp.Application.read(path) == app


def test_fields_keep_the_records_names_and_defaults():
    assert zp.Application().compiler_version == "0.1.0"
    segment = zp.Segment()
    assert (segment.address, segment.memory_size, segment.data, segment.flags) == (0, 0, b"", 0)
    assert zp.ProfileStep().kind == zp.ProfileStepKind.Exchange
    assert zp.ProfileReport().clock_hz == 0

    segment = zp.Segment(address=0x4C000, memory_size=8, data=bytearray(b"\x01\x02"), flags=5)
    assert segment.data == b"\x01\x02"
    assert segment == zp.Segment(address=0x4C000, memory_size=8, data=b"\x01\x02", flags=5)
    assert segment != zp.Segment(address=0x4C000, memory_size=8, data=b"\x01\x03", flags=5)
    with pytest.raises(TypeError, match="unexpected keyword argument 'size'"):
        zp.Segment(size=1)
    with pytest.raises(TypeError, match=r"address: an int in 0\.\.2\*\*32-1, not -1"):
        zp.Segment(address=-1)


def test_lists_are_the_records_own_storage():
    app = zp.Application.sample()
    tile = zp.TileImage(physical_tile=7, segments=[zp.Segment(address=0x4C000, memory_size=4, data=b"abcd")])
    app.tiles.append(tile)
    assert len(app.tiles) == 2 and app.tiles[1] == tile
    app.tiles[1].segments[0].flags = 3
    assert app.tiles[1].segments[0].flags == 3
    app.host_exchange.attach_order = [1, 2]
    assert list(app.host_exchange.attach_order) == [1, 2]
    assert app.tile_image(7) == b"abcd"


def test_repr_is_the_diagnostic_text_form():
    segment = zp.Segment(address=1, data=b"\x01\x02")
    assert repr(segment) == "Segment { address: 1, memory_size: 0, data: [01 02], flags: 0 }"
    assert repr(zp.EntryPoint(name="a\x1bb")) == 'EntryPoint { name: "a\\x1bb", command: 0, external_syncs: 0 }'
    assert repr(zp.Application.sample()).startswith('Application { compiler_version: "0.1.0", tiles: [TileImage {')


def test_tile_images_come_from_the_segments():
    app = zp.Application.sample()
    tile = app.tiles[0]
    image = app.tile_image(tile.physical_tile)
    segment = tile.segments[0]
    assert len(image) == segment.memory_size
    assert image[: len(segment.data)] == segment.data
    assert image[len(segment.data):] == bytes(segment.memory_size - len(segment.data))


def test_profile_reports_round_trip(tmp_path):
    step = zp.ProfileStep(local_index=0, operation="mm", kind=zp.ProfileStepKind.Compute, kernel="k",
                          metadata=[zp.ProfileMetadata(name="n", value="v")])
    report = zp.ProfileReport(clock_hz=1_000_000_000, tiles=[
        zp.TileProfile(physical_tile=3, samples=[zp.CycleSample(step=step, start_cycle=10, end_cycle=25)])])
    assert zp.ProfileReport.read(report.write()) == report
    report.write_file(pathlib.Path(tmp_path) / "run.zprof")
    again = zp.ProfileReport.read_file(tmp_path / "run.zprof")
    assert again == report
    assert again.tiles[0].samples[0].step.metadata[0].value == "v"
    sample = zp.ProfileReport.sample()
    assert zp.ProfileReport.read(sample.write()) == sample and len(sample.tiles[0].samples) == 24


@pytest.mark.parametrize("copy_of", [
    copy.copy,
    copy.deepcopy,
    lambda record: pickle.loads(pickle.dumps(record)),
], ids=["copy", "deepcopy", "pickle"])
@pytest.mark.parametrize("make", [zp.sample, zp.ProfileReport.sample, lambda: zp.sample().tiles[0]],
                         ids=["application", "report", "tile"])
def test_records_copy_and_pickle_as_values(copy_of, make):
    record = make()
    copied = copy_of(record)
    assert type(copied) is type(record)
    assert copied == record
    # A copy shares nothing: changing it leaves the original as it was.
    if isinstance(record, zp.ProfileReport):
        copied.tiles[0].samples[0].step.kernel = "changed"
        assert record.tiles[0].samples[0].step.kernel != "changed"
    else:
        tile = copied if isinstance(copied, zp.TileImage) else copied.tiles[0]
        tile.segments[0].data = b"\x09"
        original = record if isinstance(record, zp.TileImage) else record.tiles[0]
        assert original.segments[0].data != b"\x09"
    assert copied != record


def test_the_module_says_its_version():
    assert zp.__version__ == "0.1.0"


def test_signatures_show_the_fields_and_their_defaults():
    assert str(inspect.signature(zp.Segment)) == (
        "(*, address: int = 0, memory_size: int = 0, data: bytes = b'', flags: int = 0)")
    parameters = inspect.signature(zp.HostCall).parameters
    assert list(parameters)[:3] == ["name", "command", "phases"]
    assert parameters["inputs"].default == [] and parameters["name"].default == ""
    assert "Segment(*, address: int = 0" in pydoc.render_doc(zp.Segment)
    assert str(inspect.signature(zp.TileImage).parameters["segments"]) == "segments: Iterable[zeb_package.Segment] = []"


def test_the_package_has_only_its_own_names():
    foreign = [name for name in dir(zp) if not name.startswith("_")
               and getattr(getattr(zp, name), "__module__", "zeb_package") != "zeb_package"]
    assert foreign == []


def test_the_package_under_test_is_the_one_on_the_path():
    # The suite imports the installed package when it runs under ctest.
    expected = os.environ.get("PYTHONPATH", "").split(os.pathsep)[0]
    if expected:
        assert pathlib.Path(zp.__file__).resolve().parent.parent == pathlib.Path(expected).resolve()
