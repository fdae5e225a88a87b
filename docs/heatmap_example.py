"""Writes the profile report behind the heatmaps of the README and docs/reading-a-run.md: 256 tiles running a
layered model, where the tiles of each layer compute while the next layer's
weights stream in, with a barrier between layers and a straggling group.

    PYTHONPATH=build/release/python python3 docs/heatmap_example.py run.zprof
    zebpkg profile heatmap run.zprof -o docs/heatmap.png --width 900
    zebpkg profile heatmap run.zprof -o docs/heatmap_barriers.png --width 900 --mark-barriers

With a second argument `even`, no group straggles: the baseline of the comparison page of docs/reading-a-run.md.
"""
import random
import sys

import zeb_package as zp

K = zp.ProfileStepKind
random.seed(40)
tiles = []
for t in range(256):
    samples, cycle, index = [], 0, 0

    def step(kind, cycles, operation, kernel, layer):
        global cycle, index
        samples.append(zp.CycleSample(
            step=zp.ProfileStep(local_index=index, phase=layer, epoch=layer // 2, operation=operation,
                                kind=kind, kernel=kernel),
            start_cycle=cycle % 2**32, end_cycle=(cycle + cycles) % 2**32))
        cycle += cycles
        index += 1

    for layer in range(6):
        straggles = (t // 32) == layer % 8 and sys.argv[2:] != ["even"]
        busy = 1.0 + (0.6 if straggles else 0.0)  # one group straggles per layer
        step(K.Exchange, int(random.uniform(2000, 3000)), "load", f"copy_in_l{layer}", layer)
        for _ in range(4):
            step(K.Compute, int(random.uniform(3000, 4000) * busy), "matmul", f"gemm_l{layer}", layer)
            step(K.Exchange, int(random.uniform(300, 600)), "halo", f"exchange_l{layer}", layer)
        step(K.Synchronization, 400, "barrier", "sync", layer)
        # Tiles wait for the layer's slowest group before the next one starts.
        layer_end = (layer + 1) * 26000
        if cycle < layer_end:
            step(K.Idle, layer_end - cycle, "wait", "idle", layer)
    tiles.append(zp.TileProfile(physical_tile=t, samples=samples))

zp.ProfileReport(clock_hz=1_850_000_000, tiles=tiles).write_file(sys.argv[1])
