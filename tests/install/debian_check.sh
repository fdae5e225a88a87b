#!/usr/bin/env bash
# The Debian packages, extracted into a scratch root, work from there: the
# shared library (its SONAME, its link), the tool and the self-check program,
# the man page and completions, the JSON Schema, the Python package (typed),
# and a program built against the installed headers with pkg-config and
# with CMake.
#   debian_check.sh DIR_OF_DEBS
set -euo pipefail
# Greps behind a pipe read to the end (no -q): under pipefail, -q's early exit
# can kill the writer with SIGPIPE and fail a check that matched.
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
debs="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"

for deb in "$debs"/*.deb; do dpkg-deb -x "$deb" "$root"; done
libdir="$root/usr/lib/$(gcc -print-multiarch)"
soname="libzeb_package.so.0.1"
test "$(readlink "$libdir/libzeb_package.so")" = "$soname"
objdump -p "$libdir/$soname" | grep -E "SONAME +$soname\$" >/dev/null
# Debian's binaries carry no search path: the system's loader finds the library.
if readelf -d "$root/usr/bin/zebpkg" "$root"/usr/lib/python3/dist-packages/zeb_package/_native*.so | grep -E 'RPATH|RUNPATH' >/dev/null; then
  echo "a packaged binary carries a library search path" >&2
  exit 1
fi
# Here the scratch root stands in for the system.
export LD_LIBRARY_PATH="$libdir"

"$root/usr/bin/zeb-package-selfcheck" >/dev/null
"$root/usr/bin/zebpkg" sample -o "$work/app.zpkg"
"$root/usr/bin/zebpkg" validate "$work/app.zpkg" >/dev/null
"$root/usr/bin/zebpkg" schema --json | grep "\"application_schema\": \"$root/usr/share/zeb_package/schema/application.capnp\"" >/dev/null
"$here/docs_check.sh" "$root/usr"
"$here/json_check.sh" "$root/usr" /usr/bin/python3

# The Python package, and its stubs as mypy reads them.
site="$root/usr/lib/python3/dist-packages"
PYTHONPATH="$site" /usr/bin/python3 -c \
  "import sys, zeb_package as zp; zp.Application.read_file(sys.argv[1]).validate(); assert zp.__version__ == '0.1.0'" \
  "$work/app.zpkg"
test -f "$site/zeb_package/py.typed"
(cd "$here/../../python/tests" && MYPYPATH="$site" /usr/bin/python3 -m mypy --cache-dir=/dev/null --strict typing_checks/uses.py)

# A program built against the installed headers and library, which it uses.
"$here/consumers.sh" "$root/usr" "$work"
ldd "$work/build/consumer" | grep "$libdir/$soname" >/dev/null
echo "Debian packages, extracted: ok"
