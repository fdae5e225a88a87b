"""Typical uses of zeb_package, which mypy --strict must accept as they stand."""

import copy
import pickle
from collections.abc import MutableSequence, Sequence

import zeb_package as zp


def tile_sizes(path: str) -> dict[int, int]:
    with zp.ApplicationView.open(path) as view:
        return {tile.physical_tile: sum(segment.memory_size for segment in tile.segments) for tile in view.tiles}


def fullest_tile(path: str) -> int:
    with zp.ApplicationView.open(path) as view:
        table = view.sizes_table()
        return int(table["tile"][0]) if len(table["tile"]) else -1


def first_bytes(view: zp.ApplicationView) -> bytes:
    data: zp.Buffer = view.tiles[0].segments[0].data
    return bytes(data)[:4]


def build() -> zp.Application:
    app = zp.Application(compiler_version="1.0", tiles=[zp.TileImage(physical_tile=3)])
    tile: zp.TileImage = app.tiles[0]
    tile.segments.append(zp.Segment(address=0x100, memory_size=4, data=b"\x01\x02\x03\x04"))
    tile.segments = [copy.deepcopy(tile.segments[0])]
    segments: MutableSequence[zp.Segment] = tile.segments
    segments[0].flags = 1
    app.host_exchange.pages = []
    app.validate()
    return pickle.loads(pickle.dumps(app))  # type: ignore[no-any-return]


def report_totals(path: str) -> tuple[int, float]:
    report = zp.ProfileReport.read_file(path)
    kinds: Sequence[zp.CycleSample] = report.tiles[0].samples
    busy = sum(s.end_cycle - s.start_cycle for s in kinds if s.step.kind == zp.ProfileStepKind.Compute)
    with zp.ProfileReportView.open(path) as view:
        table = view.samples_table()
        clock: int = view.clock_hz
        waited = float(view.barriers_table()["wait"].sum())
        columns, names = view.samples_table_with_names()
        kernels: list[str] = names["kernel"]
        assert len(kernels) <= len(columns["kernel"])
        return busy, (float(table["duration"].sum()) + waited) / max(clock, 1)


def errors(path: str) -> str:
    try:
        zp.Application.read_file(path)
    except zp.IoError as error:
        return str(error) + str(error.errno)
    except zp.Utf8Error as error:
        return f"{error.valid_up_to} {error.error_len}"
    except zp.InvalidError as error:
        return error.message
    except zp.PackageError as error:
        return repr(error)
    return zp.__version__
