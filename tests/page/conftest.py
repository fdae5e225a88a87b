"""Inputs the page tests share: a run with barriers and a straggler, a
baseline for it, and a package with bindings, made with the Python module."""
import pathlib
import random
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import zeb_package as zp  # noqa: E402

K = zp.ProfileStepKind


def layered_run(path, tiles=16, straggler=5, slow=1.6, kernels=("gemm", "softmax"), seed=7, operation="op"):
    """Tiles compute then meet at a barrier, four times; one tile is slow."""
    random.seed(seed)
    out = []
    for t in range(tiles):
        samples, cycle = [], 0
        for layer in range(4):
            for kernel in kernels:
                cycles = int(random.uniform(900, 1100) * (slow if t == straggler else 1.0))
                samples.append(zp.CycleSample(step=zp.ProfileStep(local_index=len(samples), phase=layer,
                                                                  operation=operation, kind=K.Compute,
                                                                  kernel=kernel),
                                              start_cycle=cycle, end_cycle=cycle + cycles))
                cycle += cycles
            release = (layer + 1) * 4000
            samples.append(zp.CycleSample(step=zp.ProfileStep(local_index=len(samples), phase=layer,
                                                              operation="barrier", kind=K.Synchronization,
                                                              kernel="sync"),
                                          start_cycle=cycle, end_cycle=max(release, cycle + 10)))
            cycle = max(release, cycle + 10)
        out.append(zp.TileProfile(physical_tile=t, samples=samples))
    zp.ProfileReport(clock_hz=1_000_000_000, tiles=out).write_file(str(path))
    return path


@pytest.fixture
def run(tmp_path):
    return layered_run(tmp_path / "run.zprof")


@pytest.fixture
def baseline(tmp_path):
    return layered_run(tmp_path / "base.zprof", slow=1.0)


@pytest.fixture
def package(tmp_path):
    base = 0x4c000
    tiles, slices = [], []
    for t in range(8):
        tiles.append(zp.TileImage(physical_tile=t, segments=[
            zp.Segment(address=base, memory_size=0x2000, data=bytes([1, 2, 3, 4]), flags=5),
            zp.Segment(address=base + 0x2000, memory_size=0x4000 + 0x400 * t, data=b"", flags=6)]))
        slices.append(zp.RegionSlice(tile=t, tile_address=base + 0x2000, size=0x1000 * (t + 1)))
    app = zp.Application(
        tiles=tiles,
        weights=[zp.Binding(name="w", dtype="f16", shape=[8, 4096], slices=slices)],
        entry_points=[zp.EntryPoint(name="main", command=1, external_syncs=2)],
        device_config_writes=[zp.DeviceConfigWrite(offset=8, value=0xdead)])
    path = tmp_path / "app.zpkg"
    app.write_file(str(path))
    return path


@pytest.fixture
def browser(tmp_path):
    """Headless Chromium, driven by Selenium (imported here: the structure tests need neither)."""
    import os
    import shutil
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    chromium = shutil.which("chromium")
    assert chromium, "chromium is not installed (scripts/test installs it)"
    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--force-device-scale-factor=1", "--window-size=1600,1200",
                 f"--user-data-dir={tmp_path / 'profile'}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.set_page_load_timeout(60)
    driver.set_script_timeout(10)
    try:
        yield driver
    finally:
        driver.quit()
