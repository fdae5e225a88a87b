#!/usr/bin/env bash
# Builds a program against an installed tree and runs it, twice: with
# pkg-config and with find_package. The programs are left in WORK
# (with-pkg-config, build/consumer).
#   consumers.sh PREFIX WORK
set -euo pipefail
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
prefix="$1"
work="$2"
here="$(cd "$(dirname "$0")" && pwd)"

pc_dir="$(dirname "$(find "$prefix" -name zeb_package.pc)")"
# (a shared library outside the system's directories is found by its path)
# shellcheck disable=SC2046
g++ -o "$work/with-pkg-config" "$here/consumer.cpp" \
  $(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs zeb_package) \
  -Wl,-rpath,"$(PKG_CONFIG_PATH="$pc_dir" pkg-config --variable=libdir zeb_package)"
"$work/with-pkg-config"

cmake -S "$here" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/build" >/dev/null
"$work/build/consumer"
