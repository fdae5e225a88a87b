#!/usr/bin/env bash
# The API reference builds from the public headers with doxygen's warnings
# fatal (a comment doxygen cannot read fails here), and shows what the
# headers' comments say: a header's banner, a type's comment and a member's.
#   api_check.sh DOXYFILE INCLUDE_DIR WORK
set -euo pipefail
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
doxyfile="$1"
include="$2"
work="$3"
rm -rf "$work"
mkdir -p "$work"
# (the build's own configuration, with the warnings fatal and its own output)
{
  cat "$doxyfile"
  echo "WARN_AS_ERROR = FAIL_ON_WARNINGS"
  echo "OUTPUT_DIRECTORY = $work"
} | doxygen - > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
html="$work/html"
test -f "$html/index.html"
# error.hpp's banner on the file's page; a type's comment and a member's
# trailing one (`std::uint32_t tile = 0;  // a TileImage::physical_tile`).
grep "Every fallible operation returns" "$html/error_8hpp.html" >/dev/null
grep "Opening a view does everything" "$html/view_8hpp.html" >/dev/null
grep -h "a TileImage::physical_tile\|a <a class=\"el\" [^>]*>TileImage::physical_tile" "$html"/struct*.html >/dev/null
# A page for every public header.
for header in "$include"/zeb/*.hpp "$include"/zeb/*/*.hpp; do
  name="$(basename "$header" .hpp)"
  ls "$html"/*"${name//_/__}_8hpp.html" >/dev/null 2>&1 || { echo "no page for ${header#"$include"/}" >&2; exit 1; }
done
echo "API reference: ok"
