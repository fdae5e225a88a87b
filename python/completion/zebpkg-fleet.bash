# bash completion for zebpkg-fleet: its commands, their options and option
# values, and report files. Installed as
# share/bash-completion/completions/zebpkg-fleet.
_zebpkg_fleet() {
  local cur prev sub="" word
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD - 1]}"
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case "$word" in summary | compare | history) sub="$word" && break ;; --version | -h | --help) return ;; esac
  done
  # --by=VALUE arrives as three words: --by, '=' and the value.
  if [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 2 ]; then
    prev="${COMP_WORDS[COMP_CWORD - 2]}"
  elif [ "$cur" = "=" ]; then
    cur=""
  fi
  case "$prev" in
    --by)
      local groupings="kind tile operation kernel phase epoch"
      [ "$sub" = history ] && groupings+=" run"
      mapfile -t COMPREPLY < <(compgen -W "$groupings" -- "$cur") && return ;;
    --metric) mapfile -t COMPREPLY < <(compgen -W "total p50 p95" -- "$cur") && return ;;
    --format) mapfile -t COMPREPLY < <(compgen -W "text csv json" -- "$cur") && return ;;
    --in) mapfile -t COMPREPLY < <(compgen -W "auto cycles time" -- "$cur") && return ;;
    --scheduler | --spread | --fail-above | --min-segment | --p-value | --min-change | --last) return ;;
    --cache) compopt -o filenames 2>/dev/null && mapfile -t COMPREPLY < <(compgen -d -- "$cur") && return ;;
    --baseline | --manifest) ;;  # a file, below
  esac
  if [ -z "$sub" ]; then
    mapfile -t COMPREPLY < <(compgen -W "summary compare history --help --version" -- "$cur")
    return
  fi
  if [[ "$cur" == -* ]]; then
    local options="--help --by --format --scheduler --verbose"
    [ "$sub" = compare ] && options+=" --baseline --spread --fail-above --in"
    [ "$sub" = history ] && options+=" --manifest --metric --in --min-segment --p-value --min-change --fail-on-change
      --last --cache --output"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _zebpkg_fleet zebpkg-fleet
