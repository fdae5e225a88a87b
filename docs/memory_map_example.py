"""Writes the package behind the memory map of docs/commands.md: 64 tiles, each with its
code at the bottom of the window, a data segment above it, a share of four
weight tensors and of the input and output, and free space at the top.

    PYTHONPATH=build/release/python python3 docs/memory_map_example.py model.zpkg
    zebpkg info --memory-map model.zpkg -o docs/memory_map.png
"""
import random
import sys

import zeb_package as zp

BASE, END = 0x4c000, 0xe8000
random.seed(31)
tiles = []
weights = {name: [] for name in ("embed", "attn_qkv", "attn_out", "mlp")}
inputs, outputs = [], []
for t in range(64):
    code = 0x8000 + 0x400 * (t % 8)
    data = 0x6000 + random.randrange(0, 0x4000, 0x100)
    segments = [zp.Segment(address=BASE, memory_size=code, data=bytes(16), flags=5),
                zp.Segment(address=BASE + code, memory_size=data, data=b"", flags=6)]
    at = BASE + code + data
    # Weights are loaded: one segment holds a tile's share of all four.
    start = at
    for name, size in (("embed", 0x8000 if t < 16 else 0), ("attn_qkv", 0x18000), ("attn_out", 0x8000),
                       ("mlp", 0x20000 + 0x800 * (t % 5))):
        if size:
            weights[name].append(zp.RegionSlice(tile=t, tile_address=at, size=size))
            at += size
    segments.append(zp.Segment(address=start, memory_size=at - start, data=b"", flags=6))
    # The input and output are written by the host at run time.
    inputs.append(zp.RegionSlice(tile=t, tile_address=at, size=0x4000))
    outputs.append(zp.RegionSlice(tile=t, tile_address=at + 0x4000, size=0x2000))
    segments.append(zp.Segment(address=at, memory_size=0x6000, data=b"", flags=6))
    assert at + 0x6000 <= END
    tiles.append(zp.TileImage(physical_tile=t, segments=segments))

app = zp.Application(
    tiles=tiles,
    inputs=[zp.Binding(name="tokens", dtype="i32", shape=[64, 4096], slices=inputs)],
    outputs=[zp.Binding(name="logits", dtype="f16", shape=[64, 4096], slices=outputs)],
    weights=[zp.Binding(name=n, dtype="f16", shape=[len(s)], slices=s) for n, s in weights.items()])
app.write_file(sys.argv[1])
