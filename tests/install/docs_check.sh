#!/usr/bin/env bash
# The installed man pages render without warnings: zebpkg's covers every
# command, and every command has its own, which `zebpkg help` shows; the installed
# bash, fish and zsh completions offer the commands and, for every command,
# each option that command's --help lists.
#   docs_check.sh PREFIX
set -euo pipefail
# Greps behind a pipe read to the end (no -q): under pipefail, -q's early exit
# can kill the writer with SIGPIPE and fail a check that matched.
trap 'echo "$0: line $LINENO failed: $BASH_COMMAND" >&2' ERR
prefix="$1"
zebpkg="$prefix/bin/zebpkg"
# Every command the tool has, as its help lists them: a new command is
# checked without being named here.
subcommands() { "$zebpkg" "$@" --help | awk '/^Subcommands:/ { listing = 1; next } listing && /^  [a-z]/ { print $1 }'; }
commands=()
while read -r command; do commands+=("$command"); done < <(subcommands)
while read -r command; do commands+=("profile $command"); done < <(subcommands profile)
[ "${#commands[@]}" -ge 16 ]

page="$prefix/share/man/man1/zebpkg.1"
[ -f "$page" ] || page="$page.gz"  # as Debian's packages install it
test -f "$page"
rendered="$(MANWIDTH=100 man -l "$page" 2>/dev/null)"
for command in "${commands[@]}"; do
  grep -q "zebpkg $command\$" <<< "$rendered" || { echo "man page lacks 'zebpkg $command'" >&2; exit 1; }
done
for section in "EXIT STATUS" EXAMPLES ENVIRONMENT FILES "SEE ALSO" "JSON DOCUMENTS"; do
  grep -q "^$section" <<< "$rendered" || { echo "man page lacks $section" >&2; exit 1; }
done
# Every document kind of the JSON Schema, and the exit status of both diffs.
for kind in zebpkg.package zebpkg.info zebpkg.diff zebpkg.profile-summary zebpkg.profile-diff; do
  grep -q "^ *$kind\$" <<< "$rendered" || { echo "man page lacks the JSON document $kind" >&2; exit 1; }
done
grep -q "a group grew beyond --fail-above" <<< "$rendered"
# The self-check program's page.
selfcheck_page="$(ls "$prefix"/share/man/man1/zeb-package-selfcheck.1*)"
MANWIDTH=100 man -l "$selfcheck_page" 2>/dev/null | grep "^EXIT STATUS" >/dev/null
grep -q "ZEBPKG_PROGRESS_AFTER" <<< "$rendered"

# What groff says of PAGE beyond its text (as lintian renders pages): nothing
# for a page without faults.
render_warnings() { LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null; }
man1="$prefix/share/man/man1"
# Every installed page renders without a warning.
for installed in "$man1"/*; do
  warnings="$(render_warnings "$installed")"
  [ -z "$warnings" ] || { echo "$installed renders with warnings: $warnings" >&2; exit 1; }
done
# A page per command, named as `zebpkg help` finds it, showing that command's
# synopsis; and no page of a command that is gone.
for command in "${commands[@]}"; do
  command_page="$man1/zebpkg-${command// /-}.1"
  [ -f "$command_page" ] || command_page="$command_page.gz"
  [ -f "$command_page" ] || { echo "no man page for 'zebpkg $command'" >&2; exit 1; }
  MANWIDTH=100 man -l "$command_page" 2>/dev/null | grep -x " *zebpkg $command \[OPTIONS\].*" >/dev/null ||
    { echo "$command_page lacks the synopsis of 'zebpkg $command'" >&2; exit 1; }
done
for installed in "$man1"/zebpkg-*.1*; do
  name="$(basename "$installed")"
  name="${name%%.1*}"
  case "$name" in zebpkg-fleet*) continue ;; esac
  listed=no
  for command in "${commands[@]}"; do [ "zebpkg-${command// /-}" = "$name" ] && listed=yes; done
  [ "$listed" = yes ] || { echo "$installed is the page of no command" >&2; exit 1; }
done

# zebpkg help COMMAND: the command's page, by man where man is on PATH; its
# --help where man is not; a word that names no command, a usage error.
no_man="$(mktemp -d)"
shown_page="$(MANWIDTH=100 "$zebpkg" help profile barriers)"
grep "^ZEBPKG-PROFILE-BARRIERS(1)" <<< "$shown_page" >/dev/null
grep -x " *zebpkg profile barriers \[OPTIONS\] REPORT" <<< "$shown_page" >/dev/null
[ "$(PATH="$no_man" "$zebpkg" help profile barriers)" = "$("$zebpkg" profile barriers --help)" ]
[ "$(PATH="$no_man" "$zebpkg" help)" = "$("$zebpkg" --help)" ]
MANWIDTH=100 "$zebpkg" help | grep "^ZEBPKG(1)" >/dev/null
for words in "nosuch" "profile nosuch" "info extra"; do
  # shellcheck disable=SC2086
  if "$zebpkg" help $words > /dev/null 2> "$no_man/error"; then
    echo "zebpkg help $words succeeded" >&2
    exit 1
  else
    status=$?
  fi
  [ "$status" -eq 2 ] || { echo "zebpkg help $words: exit $status, not 2" >&2; exit 1; }
  grep "has no command" "$no_man/error" >/dev/null
done
rm -rf "$no_man"

completion="$prefix/share/bash-completion/completions/zebpkg"
# shellcheck disable=SC1090
source "$completion"
# What completing the last word of "zebpkg WORDS..." offers.
offers() {
  COMP_WORDS=(zebpkg "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _zebpkg
  printf '%s\n' "${COMPREPLY[@]}"
}
[ "$(offers in)" = info ]
[ "$(offers profile d)" = diff ]
[ "$(offers help pro)" = profile ]
[ "$(offers help profile bar)" = barriers ]
[ "$(offers profile summary x --by ker)" = kernel ]
[ "$(offers info --se)" = --segments ]
# --by=VALUE, which bash splits at the '='.
[ "$(offers profile summary x --by = ker)" = kernel ]
[ "$(offers profile summary x --by =)" = "$(offers profile summary x --by '')" ]
# Nothing after --version or --help.
[ -z "$(offers --version '')" ]
# A file name with a space is one word.
names="$(mktemp -d)"
touch "$names/a b.zpkg"
[ "$(cd "$names" && offers info a)" = "a b.zpkg" ]
rm -rf "$names"
# Every option each command's --help lists is among what completing
# "zebpkg COMMAND -" offers in shell $1, whose offers function is $2.
every_option_offered() {
  local shell="$1" offers="$2" command listed option
  for command in "${commands[@]}"; do
    # shellcheck disable=SC2086
    listed="$("$offers" zebpkg $command -)"
    # shellcheck disable=SC2086
    for option in $("$zebpkg" $command --help | grep -oE '^  (-[a-z],)?--[a-z-]+' | sed 's/^ *//; s/.*,//'); do
      grep -qx -- "$option" <<< "$listed" || { echo "$shell completion of 'zebpkg $command' lacks $option" >&2; exit 1; }
    done
  done
}
bash_offers() { shift; offers "$@"; }
every_option_offered bash bash_offers

# The fish completion, driven by fish: the commands, option values, and every
# option each command's --help lists.
fish_completion="$prefix/share/fish/vendor_completions.d/zebpkg.fish"
fish_offers() { fish -c "source '$fish_completion'; complete -C '$*'" | cut -f1; }
[ "$(fish_offers zebpkg pro)" = profile ]
fish_offers zebpkg profile summary x --by '' | grep -x kernel >/dev/null
fish_offers zebpkg profile trace x --format '' | grep -x perfetto >/dev/null
every_option_offered fish fish_offers

# The zsh completion, driven by an interactive zsh (zsh_offers.zsh): the
# commands, option values, nothing after --version, and every option each
# command's --help lists.
zsh_folder="$prefix/share/zsh/vendor-completions"
zsh_offers() { zsh "$(dirname "$0")/zsh_offers.zsh" "$zsh_folder" "$*"; }
[ "$(zsh_offers zebpkg pro)" = profile ]
zsh_offers zebpkg profile summary x --by '' | grep -x kernel >/dev/null
zsh_offers zebpkg profile trace x --format= | grep -x perfetto >/dev/null
[ -z "$(zsh_offers zebpkg --version '')" ]
every_option_offered zsh zsh_offers

# zebpkg-fleet, installed with the Python module: its page covers both
# commands, and each shell's completion offers every option of their --help.
fleet="$prefix/bin/zebpkg-fleet"
if [ -e "$fleet" ]; then
  fleet_page="$(ls "$prefix"/share/man/man1/zebpkg-fleet.1*)"
  for command in summary compare; do
    MANWIDTH=100 man -l "$(ls "$man1/zebpkg-fleet-$command".1*)" 2>/dev/null | grep "^ *usage: zebpkg-fleet $command " >/dev/null ||
      { echo "zebpkg-fleet-$command's man page lacks its synopsis" >&2; exit 1; }
  done
  fleet_rendered="$(MANWIDTH=100 man -l "$fleet_page" 2>/dev/null)"
  for heading in "zebpkg-fleet summary" "zebpkg-fleet compare" "zebpkg-fleet history" "EXIT STATUS" ENVIRONMENT EXAMPLES; do
    grep -q "$heading" <<< "$fleet_rendered" || { echo "zebpkg-fleet's man page lacks $heading" >&2; exit 1; }
  done
  # shellcheck disable=SC1091
  source "$prefix/share/bash-completion/completions/zebpkg-fleet"
  fleet_bash() {
    COMP_WORDS=(zebpkg-fleet "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zebpkg_fleet
    printf '%s\n' "${COMPREPLY[@]}"
  }
  fleet_fish() { fish -c "source '$prefix/share/fish/vendor_completions.d/zebpkg-fleet.fish'; complete -C 'zebpkg-fleet $*'" | cut -f1; }
  fleet_zsh() { zsh "$(dirname "$0")/zsh_offers.zsh" "$zsh_folder" "zebpkg-fleet $*"; }
  [ "$(fleet_bash co)" = compare ]
  [ "$(fleet_bash summary x --by ker)" = kernel ]
  [ "$(fleet_fish su)" = summary ]
  fleet_zsh compare --format= | grep -x csv >/dev/null
  for command in summary compare history; do
    for shell in bash fish zsh; do
      listed="$("fleet_$shell" "$command" -)"
      for option in $("$fleet" "$command" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | sed 's/^ *//; s/.* //'); do
        grep -qx -- "$option" <<< "$listed" ||
          { echo "$shell completion of 'zebpkg-fleet $command' lacks $option" >&2; exit 1; }
      done
    done
  done
fi
echo "man page and completion: ok"
