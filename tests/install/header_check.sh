#!/usr/bin/env bash
# The installed public API stands on its own: <zeb/package.hpp> reaches no
# other library's headers than fmt's (a declared public dependency: errors
# and records format through fmt as through std::ostream), none of the
# message layer (capnp, kj) or of the logger (spdlog) among them; every
# installed header compiles alone, and another library's headers may come
# before or after ours, with g++ and with clang; and it stays light: under
# 100,000 preprocessed lines with g++ (std::function, <fmt/format.h> or
# <fmt/ostream.h> in a public header each cost some 15,000).
set -euo pipefail
prefix="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
include="$prefix/include"

compilers=(g++)
command -v clang++-19 >/dev/null && compilers+=(clang++-19)

printf '#include <zeb/package.hpp>\nint main() { return 0; }\n' > "$work/main.cpp"
for cxx in "${compilers[@]}"; do
  "$cxx" -std=c++23 -I"$include" -H -fsyntax-only "$work/main.cpp" 2> "$work/headers"
  # Headers of a library are in a folder of their own under include/; the
  # C library's and the compiler's are not libraries we depend on.
  others="$(awk '$1 ~ /^[.]+$/ {print $2}' "$work/headers" |
    grep -E '^/usr/(local/)?include/[^/]+/' |
    grep -vE '^/usr/include/(fmt|c[+][+]|x86_64-linux-gnu|asm-generic|linux)/' || true)"
  if [ -n "$others" ] || ! grep -E '/fmt/' "$work/headers" >/dev/null; then
    printf '%s\n' "$others" >&2
    echo "$cxx: <zeb/package.hpp> reaches the headers above (or no longer fmt's: say so here)" >&2
    exit 1
  fi
done

# Each installed header compiles alone (the opt-in ones need their library:
# capnp.hpp only with g++, whose C++23 mode reads the capnp 0.9 headers).
# Compiles run two at a time; the first failure fails the check.
pids=()
run() { "$@" & pids+=($!); if [ "${#pids[@]}" -ge 2 ]; then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi; }
finish() { for pid in "${pids[@]}"; do wait "$pid"; done; pids=(); }

index=0
for header in "$include"/zeb/package.hpp "$include"/zeb/package/*.hpp "$include"/zeb/profile/*.hpp; do
  name="${header#"$include"/}"
  index=$((index + 1))
  printf '#include <%s>\n' "$name" > "$work/alone-$index.cpp"
  run g++ -std=c++23 -I"$include" -fsyntax-only "$work/alone-$index.cpp"
done
finish

# The profile analyses a program calls without walking samples itself need
# none of the message layer's headers, so clang compiles them as they are
# (walk.hpp, span.hpp, pprof_groups.hpp, raw_text.hpp and catching.hpp are
# opt-in, as capnp.hpp is).
light_profile=(timeline selection sink threads grouping percentile odd_sample_tally summary barriers heatmap)
for cxx in "${compilers[@]}"; do
  for name in "${light_profile[@]}"; do
    printf '#include <zeb/profile/%s.hpp>\n' "$name" > "$work/light-$cxx-$name.cpp"
    run "$cxx" -std=c++23 -I"$include" -fsyntax-only "$work/light-$cxx-$name.cpp"
  done
done
finish

# Another library's headers before or after ours.
for cxx in "${compilers[@]}"; do
  others='#include <fmt/format.h>\n#include <spdlog/spdlog.h>\n#include <zeb/package/logging.hpp>\n'
  [ "$cxx" = g++ ] && others+='#include <capnp/message.h>\n#include <zeb/package/capnp.hpp>\n'
  # shellcheck disable=SC2059
  printf "$others#include <zeb/package.hpp>\n" > "$work/before-$cxx.cpp"
  # shellcheck disable=SC2059
  printf "#include <zeb/package.hpp>\n$others" > "$work/after-$cxx.cpp"
  run "$cxx" -std=c++23 -I"$include" -fsyntax-only "$work/before-$cxx.cpp"
  run "$cxx" -std=c++23 -I"$include" -fsyntax-only "$work/after-$cxx.cpp"
done
finish

lines=$(g++ -std=c++23 -I"$include" -E "$work/main.cpp" | wc -l)
echo "header_check: <zeb/package.hpp> preprocesses to $lines lines with g++"
limit=100000
if [ "$lines" -gt "$limit" ]; then
  echo "<zeb/package.hpp> preprocesses to more than $limit lines: see which header grew with g++ -H" >&2
  exit 1
fi
