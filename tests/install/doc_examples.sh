#!/usr/bin/env bash
# Every C++ example of the README and the guides (docs/*.md) compiles against
# an installed tree, with the flags pkg-config gives. An example with a main
# compiles as it is; any other is a fragment: its #include and namespace
# lines go first, the rest in a function body, beside the headers a reader of
# the guides has included (<zeb/package.hpp>, the analyses, fields.hpp).
#   doc_examples.sh PREFIX WORK
set -euo pipefail
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
prefix="$1"
work="$2/doc_examples"
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$work"
pc_dir="$(dirname "$(find "$prefix" -name zeb_package.pc)")"
read -r -a flags <<< "$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags zeb_package)"

count=0
for document in "$source_dir"/README.md "$source_dir"/docs/*.md; do
  # Each fenced cpp block into a file of its own: NAME-N.cpp.
  name="$(basename "$document" .md)"
  awk -v out="$work/$name" '/^```cpp$/ { n++; file = out "-" n ".txt"; printf "" > file; next }
                            /^```/ { file = ""; next }
                            file != "" { print > file }' "$document"
done
for example in "$work"/*.txt; do
  [ -e "$example" ] || continue
  program="${example%.txt}.cpp"
  if grep -q '^int main' "$example"; then
    cp "$example" "$program"
  else
    {
      echo '#include <zeb/package.hpp>'
      echo '#include <zeb/package/fields.hpp>'
      echo '#include <zeb/profile/summary.hpp>'
      echo 'namespace zp = zeb::package;'
      grep -E '^(#include|namespace)' "$example" || true
      echo 'template <class T> void use(const T&) {}'
      echo 'int example() {'
      grep -vE '^(#include|namespace)' "$example"
      echo 'return 0;'
      echo '}'
    } > "$program"
  fi
  g++ -std=c++23 -fsyntax-only -Wall -Wno-unused "${flags[@]}" "$program" ||
    { echo "$(basename "$example" .txt): the example does not compile (as $program)" >&2; exit 1; }
  count=$((count + 1))
done
[ "$count" -ge 3 ] || { echo "only $count C++ examples found" >&2; exit 1; }
echo "C++ examples of the documents ($count): ok"
