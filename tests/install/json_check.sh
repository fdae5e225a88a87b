#!/usr/bin/env bash
# Every kind of JSON document the installed zebpkg writes conforms to the
# installed JSON Schema (checked with Debian's python3-jsonschema).
#   json_check.sh PREFIX PYTHON
set -euo pipefail
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
prefix="$1"
python="$2"
zebpkg="$prefix/bin/zebpkg"
here="$(cd "$(dirname "$0")" && pwd)"
schema="$prefix/share/zeb_package/schema/zebpkg.schema.json"
test -f "$schema"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

"$zebpkg" sample -o a.zpkg
"$zebpkg" convert a.zpkg -o a.json
sed 's/"compiler_version": "0.1.0"/"compiler_version": "0.2.0"/; s/"data": "AQIDBA=="/"data": "AQIFBA=="/' a.json > b.json
"$zebpkg" convert b.json -o b.zpkg
"$zebpkg" info --json a.zpkg > info.json
"$zebpkg" info --segments --json a.zpkg > segments.json
"$zebpkg" info --sizes --json a.zpkg > sizes.json
"$zebpkg" sizes --json --top 1 a.zpkg > size-tiles.json
"$zebpkg" sizes --json --by tile,label,binding,kind,segment a.zpkg > size-breakdown.json
"$zebpkg" validate --json a.zpkg missing.zpkg > validate.json || true
# A segment a byte below the window: refused (exit 1), with the segment named.
sed 's/"address": 311296/"address": 311295/' a.json > below.json
status=0
"$zebpkg" validate --json below.json > validate-segment.json || status=$?
[ "$status" -eq 1 ]
"$python" -c 'import json, sys
error = json.load(open(sys.argv[1]))["results"][0]["error"]
sys.exit(0 if "segment" in error else "validate named no segment")' validate-segment.json
"$zebpkg" image a.zpkg --tile 0 -o tile.bin --json > image.json
"$zebpkg" schema --json > schema.json
"$zebpkg" diff --json a.zpkg b.zpkg > diff.json || [ $? -eq 1 ]
"$zebpkg" diff --json a.zpkg a.zpkg > same.json
"$zebpkg" sizes --diff --json a.zpkg b.zpkg > size-diff.json
"$zebpkg" profile sample -o a.zprof
"$zebpkg" profile convert a.zprof -o report.json
sed 's/"end_cycle": 1180/"end_cycle": 1280/' report.json > report-b.json
"$zebpkg" profile convert report-b.json -o b.zprof
for by in kind kernel; do "$zebpkg" profile summary a.zprof --by "$by" --format json > "summary-$by.json"; done
"$zebpkg" profile info --json a.zprof > profile-info.json
"$zebpkg" profile diff a.zprof b.zprof --format json > profile-diff.json
"$zebpkg" profile trace a.zprof -o trace.json
for by in barrier tile kernel; do "$zebpkg" profile barriers a.zprof --by "$by" --format json > "barriers-$by.json"; done
for by in barrier path; do "$zebpkg" profile diff a.zprof b.zprof --by "$by" --format json > "profile-diff-$by.json"; done
"$python" "$here/json_schema.py" "$schema" ./*.json
echo "JSON documents: $(ls ./*.json | wc -l) conform"
# And the check can fail: a segment address out of range, an unknown key.
mkdir broken
sed 's/"address": 311296/"address": 4294967296/' a.json > broken/address.json
sed 's/"format": "zebpkg.info",/"format": "zebpkg.info", "colour": 1,/' info.json > broken/key.json
for document in broken/*.json; do
  if "$python" "$here/json_schema.py" "$schema" "$document" 2>/dev/null; then
    echo "$document passed the schema" >&2
    exit 1
  fi
done
