"""Records taken from inside other records, then the lists they came from changed.

Each case takes something out of a package, changes the package, then uses what
it took: it must either work on live data, as a Python list of objects would, or
raise; never read or write freed memory.
"""
import gc

import pytest

import zeb_package as zp


def package(tiles=3, segments=3):
    app = zp.Application(compiler_version="test")
    for t in range(tiles):
        tile = zp.TileImage(physical_tile=t)
        for s in range(segments):
            tile.segments.append(zp.Segment(address=0x4C000 + 0x100 * s, memory_size=4, data=bytes([t, s]), flags=s))
        app.tiles.append(tile)
    return app


def segments_survive_growth():
    app = package()
    segs = app.tiles[0].segments
    for t in range(99):
        app.tiles.append(zp.TileImage(physical_tile=100 + t))
    assert len(segs) == 3 and segs[2].data == bytes([0, 2])
    segs.append(zp.Segment(address=0x50000))
    assert len(app.tiles[0].segments) == 4


def cleared_element_keeps_its_value():
    app = package()
    seg = app.tiles[0].segments[0]
    app.tiles.clear()
    for t in range(5):
        app.tiles.append(zp.TileImage(physical_tile=t, segments=[zp.Segment(data=b"new")]))
    assert seg.data == bytes([0, 0])
    seg.data = b"detached"
    assert all(s.data == b"new" for t in app.tiles for s in t.segments)


def insert_before_moves_the_handle():
    app = package()
    tile = app.tiles[0]
    app.tiles.insert(0, zp.TileImage(physical_tile=50))
    assert tile.physical_tile == 0
    tile.physical_tile = 9
    assert [t.physical_tile for t in app.tiles] == [50, 9, 1, 2]


def pop_detaches_and_shifts():
    app = package()
    second = app.tiles[1]
    popped = app.tiles.pop(0)
    assert second.physical_tile == 1 and app.tiles[0].physical_tile == 1
    popped.physical_tile = 77
    assert [t.physical_tile for t in app.tiles] == [1, 2]
    assert popped.segments[1].data == bytes([0, 1])


def del_shifts_later_elements():
    app = package()
    segs = app.tiles[0].segments
    last = segs[2]
    del segs[0]
    last.flags = 42
    assert [s.flags for s in app.tiles[0].segments] == [1, 42]


def slice_assignment_detaches_the_replaced():
    app = package(tiles=4)
    replaced, after = app.tiles[1], app.tiles[3]
    app.tiles[0:2] = [zp.TileImage(physical_tile=t) for t in (10, 11, 12)]
    assert [t.physical_tile for t in app.tiles] == [10, 11, 12, 2, 3]
    after.physical_tile = 33
    replaced.physical_tile = 99
    assert [t.physical_tile for t in app.tiles] == [10, 11, 12, 2, 33]
    assert replaced.physical_tile == 99


def extended_slice_deletion():
    app = package(tiles=5)
    kept = app.tiles[3]
    del app.tiles[::2]
    assert [t.physical_tile for t in app.tiles] == [1, 3]
    kept.entry_point = 5
    assert app.tiles[1].entry_point == 5


def replacing_the_whole_list():
    app = package()
    segs = app.tiles[0].segments
    app.tiles[0].segments = []
    assert len(segs) == 3
    segs.append(zp.Segment())
    assert len(app.tiles[0].segments) == 0 and len(segs) == 4


def assigning_an_element_detaches_the_old_one():
    app = package()
    old = app.tiles[0]
    app.tiles[0] = zp.TileImage(physical_tile=7)
    assert old.physical_tile == 0 and len(old.segments) == 3
    assert app.tiles[0].physical_tile == 7 and len(app.tiles[0].segments) == 0


def assigning_a_record_field_detaches_the_old_value():
    app = zp.sample()
    exchange = app.host_exchange
    exchange.pages.append(zp.HostPage(index=4, size=16))
    app.host_exchange = zp.HostExchange(startup_mark=1)
    assert len(exchange.pages) == 1 and app.host_exchange.startup_mark == 1 and len(app.host_exchange.pages) == 0


def dropping_the_parent_record():
    seg = package().tiles[1].segments[2]
    gc.collect()
    assert seg.data == bytes([1, 2])
    seg.flags = 8
    assert seg.flags == 8


def list_added_to_itself():
    app = package()
    app.tiles += app.tiles
    assert [t.physical_tile for t in app.tiles] == [0, 1, 2, 0, 1, 2]
    app.tiles.extend(app.tiles[0:1])
    assert len(app.tiles) == 7


def nested_assignment_changes_the_package():
    app = zp.sample()
    app.tiles[0].segments[0].flags = 3
    assert app.tiles[0].segments[0].flags == 3
    assert zp.Application.read(app.write()).tiles[0].segments[0].flags == 3


def iteration_while_appending_stays_in_bounds():
    app = package()
    seen = 0
    for tile in app.tiles:
        seen += 1
        if seen < 5:
            app.tiles.append(zp.TileImage(physical_tile=tile.physical_tile + 10))
    assert seen == 7


CASES = [
    segments_survive_growth,
    cleared_element_keeps_its_value,
    insert_before_moves_the_handle,
    pop_detaches_and_shifts,
    del_shifts_later_elements,
    slice_assignment_detaches_the_replaced,
    extended_slice_deletion,
    replacing_the_whole_list,
    assigning_an_element_detaches_the_old_one,
    assigning_a_record_field_detaches_the_old_value,
    dropping_the_parent_record,
    list_added_to_itself,
    nested_assignment_changes_the_package,
    iteration_while_appending_stays_in_bounds,
]


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.__name__)
def test_take_then_mutate(case):
    case()


@pytest.mark.parametrize(
    "make",
    [
        lambda: zp.Application(compiler_version=b"0.1"),
        lambda: zp.Binding(name=b"weights"),
        lambda: zp.Binding(shape="12"),
        lambda: zp.Segment(data="text"),
        lambda: zp.Segment(address=-1),
        lambda: zp.Segment(address=True),
    ],
)
def test_fields_refuse_values_of_the_wrong_kind(make):
    with pytest.raises((TypeError, ValueError)):
        make()


def test_text_field_assignment_refuses_bytes():
    app = zp.Application()
    with pytest.raises(TypeError, match="compiler_version"):
        app.compiler_version = b"0.1.\xff"
    assert app.compiler_version == "0.1.0"
