#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, then builds and runs a
# program against it twice: with pkg-config and with find_package.
set -euo pipefail
build_dir="$1"
source_dir="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/zeb-package-selfcheck"
test -x "$work/prefix/bin/zebpkg"
test -f "$work/prefix/share/zeb_package/schema/application.capnp"

# The installed schemas decode a package with the reference capnp tool.
"$work/prefix/bin/zebpkg" sample -o "$work/sample.zpkg"
capnp decode "$work/prefix/share/zeb_package/schema/application.capnp" Application < "$work/sample.zpkg" \
  | grep -q 'target = "zeb40"'

pc_dir="$(dirname "$(find "$work/prefix" -name zeb_package.pc)")"
# shellcheck disable=SC2046
g++ -o "$work/with-pkg-config" "$source_dir/consumer.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs zeb_package)
"$work/with-pkg-config"

cmake -S "$source_dir" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
