#!/usr/bin/env bash
# The profile commands that share their work between threads (the run's
# span, summary, traces, pprof and its compression, heatmap, barriers, the page), run on a report of several tiles by
# a zebpkg built under ThreadSanitizer: a race halts it, and this fails.
#   tests/threads/profile_commands.sh ZEBPKG
set -euo pipefail
zebpkg=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"

/usr/bin/python3 - "$scratch/report.json" <<'PY'
import json, sys
kinds = ["Exchange", "Compute", "Synchronization", "Idle"]
tiles = []
for t in range(8):
    cycle = 4294960000 + t * 97  # the counter wraps in every tile
    samples = []
    for s in range(300):
        samples.append({"step": {"local_index": s, "phase": s // 8, "epoch": s // 100, "operation": f"op{s % 3}",
                                 "kind": kinds[(s + t) % 4], "kernel": f"kernel{s % 5}", "metadata": []},
                        "start_cycle": cycle % 2**32, "end_cycle": (cycle + 40 + s % 7) % 2**32})
        cycle += 60
    tiles.append({"physical_tile": t, "samples": samples})
json.dump({"format": "zebpkg.profile", "version": 1, "report": {"clock_hz": 1000000000, "tiles": tiles}},
          open(sys.argv[1], "w"))
PY

report=$scratch/run.zprof
"$zebpkg" profile convert "$scratch/report.json" -o "$report"
"$zebpkg" profile summary "$report" --by kind >/dev/null
"$zebpkg" --threads=8 profile summary "$report" --by kernel >/dev/null
"$zebpkg" --threads=8 profile info "$report" >/dev/null
"$zebpkg" --threads=8 profile diff "$report" "$report" --by tile >/dev/null
"$zebpkg" profile trace "$report" -o "$scratch/trace.json"
"$zebpkg" profile trace "$report" --format perfetto -o "$scratch/run.pftrace"
"$zebpkg" profile pprof "$report" -o "$scratch/run.pb.gz"
"$zebpkg" profile pprof "$report" --labels all -o "$scratch/all.pb.gz"
"$zebpkg" report "$report" -o "$scratch/run.html"
"$zebpkg" profile heatmap "$report" -o "$scratch/chip.png"
"$zebpkg" profile heatmap "$report" --tiles 2-5 --width 100 -o "$scratch/chip.svg"
"$zebpkg" --threads=4 profile barriers "$report" -o "$scratch/barriers.txt"
"$zebpkg" --threads=4 profile barriers "$report" --tiles 1-3 --by tile --format json -o "$scratch/barriers.json"
"$zebpkg" profile diff "$report" "$report" --by barrier -o "$scratch/barriers.diff"
for file in trace.json run.pftrace run.pb.gz all.pb.gz chip.png chip.svg run.html barriers.txt barriers.json barriers.diff; do
  [ -s "$scratch/$file" ] || { echo "profile_commands: $file is missing or empty" >&2; exit 1; }
done
echo "profile commands under ThreadSanitizer: no race"
