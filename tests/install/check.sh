#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs a
# program against it twice: with pkg-config and with find_package.
set -euo pipefail
# Greps behind a pipe read to the end (no -q): under pipefail, -q's early exit
# can kill the writer with SIGPIPE and fail a check that matched.
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/zeb-package-selfcheck"
test -x "$work/prefix/bin/zebpkg"
test -f "$work/prefix/share/zeb_package/schema/application.capnp"
test -f "$work/prefix/share/zeb_package/schema/zebpkg.schema.json"

# The installed schemas decode a package with the reference capnp tool, by
# the command that `zebpkg schema` shows; an installed tree that moves still
# finds its own schemas.
"$work/prefix/bin/zebpkg" sample -o "$work/sample.zpkg"
mv "$work/prefix" "$work/moved"
"$work/moved/bin/zebpkg" schema --json > "$work/schema.json"
grep -q "\"application_schema\": \"$work/moved/share/zeb_package/schema/application.capnp\"" "$work/schema.json"
decode=$("$work/moved/bin/zebpkg" schema | sed -n 's/^  \(capnp convert .* Application\) < PACKAGE$/\1/p')
test -n "$decode"
$decode < "$work/sample.zpkg" | grep 'target = "zeb40"' >/dev/null
mv "$work/moved" "$work/prefix"

# The Python module, when built, lands where Debian's Python looks under
# this prefix and reads the sample from there.
if [ -n "${ZEB_PYTHON_MODULE:-}" ]; then
  package="$(find "$work/prefix" -type d -path "*-packages/zeb_package")"
  case "$package" in
    "$work"/prefix/lib/python3.*/dist-packages/zeb_package) ;;
    *) echo "the Python package is not installed under lib/python3.X/dist-packages: '$package'" >&2; exit 1 ;;
  esac
  test -f "$package/py.typed"
  PYTHONPATH="$(dirname "$package")" "$ZEB_PYTHON" -c \
    "import sys, zeb_package as zp; zp.Application.read_file(sys.argv[1]).validate()" "$work/sample.zpkg"
fi

"$source_dir/docs_check.sh" "$work/prefix"
"$source_dir/json_check.sh" "$work/prefix" "${ZEB_PYTHON:-/usr/bin/python3}"

"$source_dir/consumers.sh" "$work/prefix" "$work"
# The C++ examples of the README and the guides, against the same tree.
"$source_dir/doc_examples.sh" "$work/prefix" "$work"
