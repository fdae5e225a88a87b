#!/usr/bin/env bash
# The shared library exports its public API and nothing else: every dynamic
# symbol it defines is in namespace zeb::package (never its internal
# namespace), or a schema node (and enum description) of our own schemas,
# which the installed wire headers refer to.
set -euo pipefail
# Greps behind a pipe read to the end (no -q): under pipefail, -q's early exit
# can kill the writer with SIGPIPE and fail a check that matched.
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
library="$1"
symbols="$(nm -D --defined-only -C "$library" | cut -d' ' -f3-)"
count="$(printf '%s\n' "$symbols" | grep -c .)"
if [ "$count" -lt 100 ]; then
  echo "only $count symbols exported by $library: the public API is missing" >&2
  exit 1
fi
stray="$(printf '%s\n' "$symbols" | grep -Ev '^((typeinfo( name)? for |vtable for )?zeb::package::|capnp::schemas::((s|bp)_[0-9a-f]{16}$|EnumInfo<capnp::schemas::[A-Za-z]+_[0-9a-f]{16}>::))' || true)"
inside="$(printf '%s\n' "$symbols" | grep -E '^((typeinfo( name)? for |vtable for )?zeb::package::internal::)' || true)"
if [ -n "$stray$inside" ]; then
  echo "$library exports what is not its public API:" >&2
  grep -m50 . <<<"$stray"$'\n'"$inside" >&2
  exit 1
fi
# The public API is there: what a consumer calls first.
for wanted in 'zeb::package::sample()' 'zeb::package::Application::validate() const' 'zeb::package::ApplicationView::open_file('; do
  printf '%s\n' "$symbols" | grep -F "$wanted" >/dev/null || { echo "$library does not export $wanted" >&2; exit 1; }
done
echo "$count symbols, all of the public API"
