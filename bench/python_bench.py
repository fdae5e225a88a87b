"""The Python module against the C++ library on the same 1 GiB package.

    python3 bench/python_bench.py PAIR_PROGRAM MODULE_DIR [MIB]

Each measurement is a fresh process (C++ or Python) timing one job inside
itself; the two languages alternate, five runs each, and the medians are
compared: reading the package into records, and opening a view and taking
the largest tile's image (as a numpy array in Python).
"""
import os
import statistics
import subprocess
import sys
import tempfile

PYTHON_JOBS = {
    "read": "import sys, time, zeb_package as zp\n"
            "start = time.perf_counter(); app = zp.Application.read_file(sys.argv[1])\n"
            "print(time.perf_counter() - start)\n",
    "view": "import sys, time, numpy as np, zeb_package as zp\n"
            "start = time.perf_counter(); view = zp.ApplicationView.open(sys.argv[1])\n"
            "image = np.frombuffer(view.tile_image(int(sys.argv[2])), dtype=np.uint8)\n"
            "print(time.perf_counter() - start)\n",
}
TARGETS = {"read": 1.2, "view": 2.0}
LABELS = {"read": "read the package into records", "view": "open a view + one tile's image"}


def seconds(command, env=None):
    return float(subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout)


def main():
    pair, module_dir = sys.argv[1], sys.argv[2]
    mib = int(sys.argv[3]) if len(sys.argv) > 3 else 1024
    env = dict(os.environ, PYTHONPATH=module_dir)
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "package.zpkg")
        tile = subprocess.run([pair, "make", path, str(mib)], check=True, capture_output=True, text=True).stdout.strip()
        print(f"Python module against C++, {mib} MiB package, medians of 5 fresh processes each")
        print(f"{'job':34} {'C++':>10} {'Python':>10} {'ratio':>7} {'target':>7}")
        failed = False
        for job in ("read", "view"):
            extra = [tile] if job == "view" else []
            cxx, python = [], []
            for _ in range(5):
                cxx.append(seconds([pair, job, path] + extra))
                python.append(seconds([sys.executable, "-c", PYTHON_JOBS[job], path] + extra, env))
            ratio = statistics.median(python) / statistics.median(cxx)
            met = ratio <= TARGETS[job]
            failed |= not met
            print(f"{LABELS[job]:34} {statistics.median(cxx) * 1e3:8.1f}ms {statistics.median(python) * 1e3:8.1f}ms "
                  f"{ratio:6.2f}x {'<=' if met else '> '}{TARGETS[job]}x")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
