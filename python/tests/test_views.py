"""Views: the same content as the records, with segment data and tile images
handed to Python without a copy."""
import gc
import os

import numpy as np
import pytest

import zeb_package as zp


def full_application():
    app = zp.Application.sample()
    app.tiles.append(zp.TileImage(physical_tile=5, entry_point=0x4C000, segments=[
        zp.Segment(address=0x4C000, memory_size=64, data=bytes(range(48)), flags=1),
        zp.Segment(address=0x50000, memory_size=16, data=b"\xaa" * 16)]))
    app.inputs.append(zp.Binding(name="tokens", dtype="i32", shape=[4, 2],
                                 slices=[zp.RegionSlice(tile=5, tile_address=0x4C000, size=8)]))
    app.entry_points.append(zp.EntryPoint(name="main", command=1))
    app.device_config_writes.append(zp.DeviceConfigWrite(offset=8, value=3))
    return app


@pytest.fixture
def package_file(tmp_path):
    path = tmp_path / "app.zpkg"
    full_application().write_file(path)
    return path


def mappings_of(path):
    """The address ranges where this process maps `path`."""
    ranges = []
    with open("/proc/self/maps") as maps:
        for line in maps:
            fields = line.split(maxsplit=5)
            if len(fields) == 6 and fields[5].strip() == str(path):
                begin, end = (int(x, 16) for x in fields[0].split("-"))
                ranges.append((begin, end))
    return ranges


def test_a_view_shows_what_a_read_gives(package_file):
    app = zp.Application.read_file(package_file)
    view = zp.ApplicationView.open(package_file)
    assert view.to_records() == app
    assert view.compiler_version == app.compiler_version
    assert [t.physical_tile for t in view.tiles] == [t.physical_tile for t in app.tiles]
    tile = view.tiles[-1]
    assert [(s.address, s.memory_size, bytes(s.data), s.flags) for s in tile.segments] == \
        [(s.address, s.memory_size, s.data, s.flags) for s in app.tiles[-1].segments]
    binding = view.inputs[0]
    assert (binding.name, binding.dtype, list(binding.shape)) == ("tokens", "i32", [4, 2])
    assert binding.slices[0] == app.inputs[0].slices[0]
    assert view.entry_points[0].name == "main" and view.device_config_writes[0] == app.device_config_writes[0]
    assert view.message_bytes == os.path.getsize(package_file)
    with pytest.raises(IndexError):
        view.tiles[len(view.tiles)]
    for tile in app.tiles:
        image = view.tile_image(tile.physical_tile)
        assert bytes(image) == app.tile_image(tile.physical_tile)
        assert view.tile_load_base(tile.physical_tile) == min(s.address for s in tile.segments)


def test_segment_data_lies_in_the_mapping_and_outlives_the_view(package_file):
    view = zp.ApplicationView.open(package_file)
    data = view.tiles[-1].segments[0].data
    array = np.frombuffer(data, dtype=np.uint8)
    address = array.__array_interface__["data"][0]
    assert any(begin <= address < end for begin, end in mappings_of(package_file)), "the array is a copy"
    assert not array.flags.writeable
    with pytest.raises(TypeError):
        memoryview(data)[0] = 1

    del view, data
    gc.collect()
    assert mappings_of(package_file), "the mapping went away under a live array"
    assert list(array[:4]) == [0, 1, 2, 3]
    del array
    gc.collect()
    assert not mappings_of(package_file)


def test_views_close_and_work_as_context_managers(package_file, tmp_path):
    with zp.ApplicationView.open(package_file) as view:
        assert not view.closed
        data = view.tiles[-1].segments[0].data
        tile = view.tiles[0]
    assert view.closed
    for use in (lambda: view.tiles, lambda: view.compiler_version, lambda: view.to_records(),
                lambda: view.tile_image(0), lambda: view.message_bytes):
        with pytest.raises(ValueError, match="the view is closed"):
            use()
    view.close()  # again: nothing happens
    # What was taken before stays valid, and holds the mapping until it goes.
    assert bytes(data[:4]) == bytes([0, 1, 2, 3])
    assert tile.physical_tile == 0
    assert mappings_of(package_file)
    del data, tile
    gc.collect()
    assert not mappings_of(package_file)

    report = tmp_path / "run.zprof"
    zp.ProfileReport.sample().write_file(report)
    with zp.ProfileReportView.open(report) as report_view:
        assert report_view.clock_hz == zp.ProfileReport.sample().clock_hz
    with pytest.raises(ValueError):
        report_view.tiles
    assert not mappings_of(report)


def test_tile_images_are_buffers_for_numpy(package_file):
    view = zp.ApplicationView.open(package_file)
    image = np.frombuffer(view.tile_image(5), dtype=np.uint8)
    assert image.shape == (0x50010 - 0x4C000,)
    assert list(image[:48]) == list(range(48)) and not image[48:64].any()
    with pytest.raises(zp.InvalidError):
        view.tile_image(999)


def test_buffers_index_and_compare_as_bytes(package_file):
    view = zp.ApplicationView.open(package_file)
    data = view.tiles[1].segments[0].data
    expected = bytes(range(48))
    assert data == expected and data == bytearray(expected) and data == memoryview(expected)
    assert data != expected[:-1] and data != b"" and not (data == "text")
    assert (data[0], data[-1], data[1:4], data[::16]) == (0, 47, b"\x01\x02\x03", expected[::16])
    assert list(data) == list(expected)
    with pytest.raises(IndexError):
        data[48]
    with pytest.raises(TypeError):
        hash(data)
    image = view.tile_image(5)
    assert image == zp.Application.read_file(package_file).tile_image(5)


def test_a_view_over_bytes_holds_them():
    data = bytearray(full_application().write())
    view = zp.ApplicationView.open(data)
    with pytest.raises(BufferError):
        data.extend(b"x")  # held while the view lives
    segment = view.tiles[-1].segments[0].data
    del view
    gc.collect()
    assert bytes(segment)[:4] == b"\x00\x01\x02\x03"


def test_report_views(tmp_path):
    step = zp.ProfileStep(operation="mm", kind=zp.ProfileStepKind.Idle, kernel="k",
                          metadata=[zp.ProfileMetadata(name="n", value="v")])
    report = zp.ProfileReport(clock_hz=5, tiles=[zp.TileProfile(physical_tile=2, samples=[
        zp.CycleSample(step=step, start_cycle=1, end_cycle=9), zp.CycleSample(step=step, start_cycle=9, end_cycle=10)])])
    report.write_file(tmp_path / "run.zprof")
    view = zp.ProfileReportView.open(tmp_path / "run.zprof")
    assert view.to_records() == report and view.clock_hz == 5
    samples = view.tiles[0].samples
    assert sum(s.end_cycle - s.start_cycle for s in samples) == 9
    assert samples[0].step.kind == zp.ProfileStepKind.Idle and samples[0].step.metadata[0].value == "v"


@pytest.mark.parametrize("keep", [0, 0.5])
def test_a_file_that_shrinks_under_a_view_raises(tmp_path, keep):
    app = zp.Application.sample()
    for t in range(1, 600):
        app.tiles.append(zp.TileImage(physical_tile=t, segments=[zp.Segment(address=0x4C000, memory_size=4096, data=bytes(4096))]))
    path = tmp_path / "big.zpkg"
    app.write_file(path)
    view = zp.ApplicationView.open(path)
    os.truncate(path, int(os.path.getsize(path) * keep))
    for use in (lambda: view.tiles[500], lambda: view.tile_image(500), view.to_records, lambda: len(view.tiles)):
        with pytest.raises(zp.IoError, match="changed while being read"):
            use()


def test_odd_samples_of_a_report_that_shrinks_under_its_view_raise(tmp_path):
    step = zp.ProfileStep(kind=zp.ProfileStepKind.Compute, kernel="k")
    zp.ProfileReport(tiles=[zp.TileProfile(physical_tile=t, samples=[
        zp.CycleSample(step=step, start_cycle=10 * i, end_cycle=10 * i + 5) for i in range(2000)])
        for t in range(40)]).write_file(tmp_path / "run.zprof")
    view = zp.ProfileReportView.open(tmp_path / "run.zprof")
    assert view.odd_samples() == []
    os.truncate(tmp_path / "run.zprof", os.path.getsize(tmp_path / "run.zprof") // 2)
    with pytest.raises(zp.IoError, match="changed while being read"):
        view.odd_samples()


def test_samples_table_gives_columns_for_data_tools(tmp_path):
    report = zp.ProfileReport.sample()
    wrapping = zp.TileProfile(physical_tile=9, samples=[
        zp.CycleSample(step=zp.ProfileStep(kind=zp.ProfileStepKind.Idle), start_cycle=0xFFFFFFF0, end_cycle=0x10),
        zp.CycleSample(step=zp.ProfileStep(kind=zp.ProfileStepKind.Compute), start_cycle=0x20, end_cycle=0x30)])
    report.tiles.append(wrapping)
    path = tmp_path / "run.zprof"
    report.write_file(path)
    with zp.ProfileReportView.open(path) as view:
        table = view.samples_table()
    assert sorted(table) == ["duration", "end", "epoch", "kernel", "kind", "operation", "phase", "start", "tile"]
    samples = [(tile.physical_tile, s) for tile in report.tiles for s in tile.samples]
    assert len(table["tile"]) == len(samples)
    assert table["tile"].dtype == np.uint32 and table["start"].dtype == np.uint64
    assert list(table["tile"]) == [tile for tile, _ in samples]
    assert list(table["kind"]) == [int(s.step.kind) for _, s in samples]
    assert list(table["duration"]) == [(s.end_cycle - s.start_cycle) % 2**32 for _, s in samples]
    # Cycles since the run's start: the wrapping tile's counter lies 16 cycles before 0, so it starts the run
    # 1,016 cycles before the sample's tile (whose counter starts at 1,000), and its second sample follows its
    # first across the wrap.
    assert list(table["start"][-2:]) == [0, 0x30]
    assert list(table["end"][-2:]) == [0x20, 0x40]
    assert list(table["start"][:-2]) == [s.start_cycle + 16 for _, s in samples[:-2]]
    assert (table["end"] - table["start"] == table["duration"]).all()
    # Kernel and operation as codes into the names, which come with the same columns.
    with zp.ProfileReportView.open(path) as view:
        columns, names = view.samples_table_with_names()
    assert all((columns[c] == table[c]).all() for c in table)
    assert [names["kernel"][c] for c in table["kernel"]] == [s.step.kernel for _, s in samples]
    assert [names["operation"][c] for c in table["operation"]] == [s.step.operation for _, s in samples]
    assert len(set(names["kernel"])) == len(names["kernel"])  # each name once
    assert list(table["phase"]) == [s.step.phase for _, s in samples]
    assert list(table["epoch"]) == [s.step.epoch for _, s in samples]


def test_view_items_stand_for_their_records(package_file):
    app = full_application()
    with zp.ApplicationView.open(package_file) as view:
        tile = view.tiles[-1]
        # Equal to the record, either way round, and to an item for an equal one.
        assert tile == app.tiles[-1] and app.tiles[-1] == tile
        assert tile != app.tiles[0]
        assert tile.segments[0] == app.tiles[-1].segments[0]
        assert view.inputs[0] == app.inputs[0]
        assert view.tiles[-1] == tile
        assert (tile == 5) is False
        assert tile.to_record() == app.tiles[-1]
        assert isinstance(tile.to_record(), zp.TileImage)
        # A repr that shows the fields.
        text = repr(tile.segments[1])
        assert text.startswith("SegmentRef(address=327680, memory_size=16, data=<zeb_package.Buffer of 16 bytes>")
        # Slices are lists of items.
        assert [t.physical_tile for t in view.tiles[::-1]] == [t.physical_tile for t in app.tiles][::-1]
        assert view.tiles[5:] == []
        assert view.tiles[:1] == [app.tiles[0]]
        with pytest.raises(TypeError):
            hash(tile)


def test_numbers_from_numpy_are_taken_as_ints(tmp_path):
    path = tmp_path / "run.zprof"
    zp.ProfileReport.sample().write_file(path)
    with zp.ProfileReportView.open(path) as view:
        table = view.samples_table()
    # What samples_table gives goes straight back into records.
    sample = zp.CycleSample(start_cycle=table["tile"][0], end_cycle=np.uint64(7))
    assert (sample.start_cycle, sample.end_cycle) == (int(table["tile"][0]), 7)
    assert zp.TileProfile(physical_tile=np.int8(3)).physical_tile == 3
    for wrong, message in ((np.int64(-1), "not -1"), (2**32, "not 4294967296"), (np.uint64(2**40), "not 1099511627776"),
                           (1.0, "not 1.0"), (True, "not True")):
        with pytest.raises(TypeError, match=r"^end_cycle: an int in 0\.\.2\*\*32-1, " + message + "$"):
            zp.CycleSample(end_cycle=wrong)


def test_a_report_says_which_tile_it_names_twice(tmp_path):
    for numbers, expected in (((4, 9, 7), None), ((4, 9, 7, 9, 4), 9)):
        report = zp.ProfileReport(tiles=[zp.TileProfile(physical_tile=n, samples=[
            zp.CycleSample(start_cycle=10, end_cycle=20)]) for n in numbers])
        path = tmp_path / f"{len(numbers)}.zprof"
        report.write_file(path)
        with zp.ProfileReportView.open(path) as view:
            assert view.repeated_tile() == expected
            assert list(view.samples_table()["tile"]) == list(numbers)  # each read as a tile of its own
    assert zp.repeated_tile_text(9) == ("tile 9 is named by more than one of the report's tiles, which no run gives: each is "
                                        "read as a tile of its own")


def test_sizes_table_labels_every_byte_of_every_tile_once(tmp_path):
    window = 0x4C000
    # Tile 5: data 0x2000 (0x800 of it zero fill) under input x's slice over its last 0x1000; tile 6: code only.
    zp.Application(
        tiles=[zp.TileImage(physical_tile=6, segments=[zp.Segment(address=window, memory_size=0x100, flags=5)]),
               zp.TileImage(physical_tile=5, segments=[zp.Segment(address=window, memory_size=0x2000,
                                                                  data=b"\x01" * 0x1800, flags=6)])],
        inputs=[zp.Binding(name="x", slices=[zp.RegionSlice(tile=5, tile_address=window + 0x1000, size=0x1000)])],
    ).write_file(tmp_path / "app.zpkg")
    with zp.ApplicationView.open(tmp_path / "app.zpkg") as view:
        table = view.sizes_table()
    assert sorted(table) == ["binding", "bytes", "kind", "label", "segment", "tile"]
    assert table["tile"].dtype == np.uint32 and table["bytes"].dtype == np.uint64 and table["segment"].dtype == np.int64
    rows = list(zip(table["tile"].tolist(), table["label"].tolist(), table["kind"].tolist(),
                    table["binding"].tolist(), table["segment"].tolist(), table["bytes"].tolist()))
    free = 0x9C000
    assert rows == [(5, "data", "data", "", 0, 0x1000), (5, "slice", "input", "x", -1, 0x1000),
                    (5, "free", "free", "", -1, free - 0x2000),
                    (6, "code", "code", "", 0, 0x100), (6, "free", "free", "", -1, free - 0x100)]
