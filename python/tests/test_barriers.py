"""barriers_table(): each tile's arrival at each barrier, and its wait."""
import os
import threading

import numpy as np
import pytest

import zeb_package as zp

SYNC, COMPUTE = zp.ProfileStepKind.Synchronization, zp.ProfileStepKind.Compute


def tile(number, steps, start=0):
    """A tile running `steps` of (kind, cycles, epoch) back to back from `start` (its 32-bit counter wraps)."""
    samples = []
    for kind, cycles, epoch in steps:
        samples.append(zp.CycleSample(step=zp.ProfileStep(kind=kind, epoch=epoch), start_cycle=start % 2**32,
                                      end_cycle=(start + cycles) % 2**32))
        start += cycles
    return zp.TileProfile(physical_tile=number, samples=samples)


def table_of(tmp_path, tiles):
    path = tmp_path / "run.zprof"
    zp.ProfileReport(clock_hz=1, tiles=tiles).write_file(path)
    with zp.ProfileReportView.open(path) as view:
        return view.barriers_table()


def rows(table):
    return list(zip(*(table[c].tolist() for c in ("barrier", "tile", "arrival", "wait"))))


def test_each_tile_waits_for_the_last_arrival(tmp_path):
    # Tile 7 computes longer before both barriers; tile 3's counter wraps between its arrivals.
    wrap = 2**32 - 15
    table = table_of(tmp_path, [
        tile(3, [(COMPUTE, 10, 0), (SYNC, 30, 0), (COMPUTE, 20, 0), (SYNC, 5, 0)], start=wrap),
        tile(7, [(COMPUTE, 40, 0), (SYNC, 0, 0), (COMPUTE, 25, 0), (SYNC, 5, 0)], start=wrap),
        tile(9, [])])  # no samples: takes no part
    assert sorted(table) == ["arrival", "barrier", "epoch", "last", "tile", "wait"]
    assert table["barrier"].dtype == np.uint32 and table["arrival"].dtype == np.uint64
    # Arrivals on the run's axis, from the tiles' first counter.
    assert rows(table) == [(0, 3, 10, 30), (0, 7, 40, 0), (1, 3, 60, 5), (1, 7, 65, 0)]
    assert table["last"].tolist() == [False, True, False, True]


def test_a_tile_past_the_wrap_waits_as_long_as_the_others(tmp_path):
    # Tile 1's counter starts 20 cycles after tile 0's, past the wrap: it arrives last, 20 cycles late.
    wrap = 2**32 - 10
    table = table_of(tmp_path, [tile(0, [(COMPUTE, 30, 0), (SYNC, 25, 0)], start=wrap),
                                tile(1, [(COMPUTE, 30, 0), (SYNC, 5, 0)], start=wrap + 20)])
    assert rows(table) == [(0, 0, 30, 20), (0, 1, 50, 0)]
    assert table["last"].tolist() == [False, True]


def test_no_tile_is_last_where_every_tile_came_on_the_same_cycle(tmp_path):
    table = table_of(tmp_path, [tile(t, [(COMPUTE, 10, 0), (SYNC, 5, 0)]) for t in range(4)])
    assert table["wait"].tolist() == [0, 0, 0, 0] and not table["last"].any()


def test_unequal_counts_are_matched_by_epoch(tmp_path):
    table = table_of(tmp_path, [
        tile(0, [(SYNC, 10, 1), (SYNC, 10, 2), (SYNC, 10, 3)]),
        tile(1, [(COMPUTE, 5, 0), (SYNC, 10, 1), (SYNC, 10, 3)])])  # skips epoch 2
    assert rows(table) == [(0, 0, 0, 5), (0, 1, 5, 0), (1, 0, 10, 0), (2, 0, 20, 0), (2, 1, 15, 5)]
    assert table["epoch"].tolist() == [1, 1, 2, 3, 3]
    assert table["last"].tolist() == [False, True, False, True, False]  # epoch 2's tile 0 alone: nobody waited


def test_barriers_that_cannot_be_matched_or_absent(tmp_path):
    with pytest.raises(zp.InvalidError, match=r"tile 1 passes 2; tile 0 passes 3|tile 1's Synchronization steps "
                                              r"do not have rising epochs \(1 after 1\)"):
        table_of(tmp_path, [tile(0, [(SYNC, 1, 1), (SYNC, 1, 2), (SYNC, 1, 3)]),
                            tile(1, [(SYNC, 1, 1), (SYNC, 1, 1)])])
    empty = table_of(tmp_path, [tile(0, [(COMPUTE, 10, 0)])])
    assert sorted(empty) == ["arrival", "barrier", "epoch", "last", "tile", "wait"]
    assert all(len(c) == 0 for c in empty.values())


def test_closing_the_view_while_a_table_is_made_elsewhere(tmp_path):
    # The table is made without the interpreter lock; a close from another
    # thread meanwhile leaves it whole (the work holds its own copy).
    path = tmp_path / "run.zprof"
    steps = [(COMPUTE, 3, 0), (SYNC, 2, 0)] * 2000
    zp.ProfileReport(tiles=[tile(t, steps) for t in range(8)]).write_file(path)
    for _ in range(20):
        view = zp.ProfileReportView.open(path)
        results = []

        def make():
            try:
                results.append(len(view.barriers_table()["wait"]) + len(view.samples_table()["tile"]))
            except ValueError as error:  # closed before it began
                results.append(str(error))

        worker = threading.Thread(target=make)
        worker.start()
        view.close()
        worker.join()
        assert results in ([8 * 2000 + 8 * 4000], ["the view is closed"])


def test_run_metrics_are_zebpkg_profile_barriers_figures(tmp_path):
    # Tile 7 computes longer before both barriers: tile 3 waits 30, then 5; the path is tile 7's work and the tail.
    wrap = 2**32 - 15
    tiles = [tile(3, [(COMPUTE, 10, 0), (SYNC, 30, 0), (COMPUTE, 20, 0), (SYNC, 5, 0), (COMPUTE, 7, 0)], start=wrap),
             tile(7, [(COMPUTE, 40, 0), (SYNC, 0, 0), (COMPUTE, 25, 0), (SYNC, 5, 0)], start=wrap)]
    path = tmp_path / "run.zprof"
    zp.ProfileReport(clock_hz=1, tiles=tiles).write_file(path)
    cases = [  # tiles, what the figures are
        (tiles, {"span_cycles": 72, "barriers": 2, "lost_cycles": 35, "path_cycles": 72}),
        ([tile(0, [(COMPUTE, 10, 0)])], {"span_cycles": 10, "barriers": 0, "lost_cycles": None, "path_cycles": None}),
        ([], {"span_cycles": 0, "barriers": 0, "lost_cycles": None, "path_cycles": None}),
    ]
    for shown, expected in cases:
        zp.ProfileReport(clock_hz=1, tiles=shown).write_file(path)
        for threads in (0, 1):
            with zp.ProfileReportView.open(path) as view:
                assert view.run_metrics(threads=threads) == expected, (shown, threads)
    if "ZEBPKG" in os.environ:  # the same figures as zebpkg's
        import json
        import subprocess

        zp.ProfileReport(clock_hz=1, tiles=tiles).write_file(path)
        said = json.loads(subprocess.run([os.environ["ZEBPKG"], "profile", "barriers", str(path), "--format", "json"],
                                         check=True, capture_output=True, text=True).stdout)
        with zp.ProfileReportView.open(path) as view:
            assert view.run_metrics() == {k: said[k] for k in ("span_cycles", "barriers", "lost_cycles", "path_cycles")}
