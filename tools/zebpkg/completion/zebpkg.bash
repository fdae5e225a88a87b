# Bash completion for zebpkg: commands, their options, and file names.
# Installed as share/bash-completion/completions/zebpkg; or: source this file.
_zebpkg() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
  local global="-h --help --version -v --verbose -q --quiet"
  local commands="info validate image convert diff sample schema profile"
  local profile_commands="summary trace convert sample info diff pprof heatmap"
  # The command (and profile's subcommand) typed so far.
  local command="" sub="" word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word="${COMP_WORDS[i]}"
    [[ "$word" == -* ]] && continue
    if [[ -z "$command" ]]; then
      [[ " $commands " == *" $word "* ]] && command="$word"
    elif [[ "$command" == profile && -z "$sub" ]]; then
      [[ " $profile_commands " == *" $word "* ]] && sub="$word"
    fi
  done

  # Option values with a fixed set of choices.
  case "$prev" in
    --by)
      if [[ "$sub" == diff ]]; then COMPREPLY=($(compgen -W "kernel kind operation tile phase epoch" -- "$cur"))
      else COMPREPLY=($(compgen -W "kind tile operation kernel phase epoch" -- "$cur")); fi
      return ;;
    --format)
      if [[ "$sub" == trace ]]; then COMPREPLY=($(compgen -W "json perfetto" -- "$cur"))
      elif [[ "$sub" == heatmap ]]; then COMPREPLY=($(compgen -W "png svg" -- "$cur"))
      else COMPREPLY=($(compgen -W "table csv json" -- "$cur")); fi
      return ;;
    --fail-above | --width) return ;;
    --to)
      if [[ "$command" == profile ]]; then COMPREPLY=($(compgen -W "json report" -- "$cur"))
      else COMPREPLY=($(compgen -W "json package" -- "$cur")); fi
      return ;;
    --tile | --tiles | --from-cycle | --to-cycle) return ;;
    -o | --output) COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
  esac

  local options
  case "$command/$sub" in
    /) COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
    profile/) COMPREPLY=($(compgen -W "$profile_commands -h --help" -- "$cur")); return ;;
    info/) options="--json --segments --sizes" ;;
    validate/) options="--json --strict" ;;
    image/) options="--tile --all -o --output --json" ;;
    convert/) options="-o --output --to" ;;
    diff/) options="--json" ;;
    sample/) options="-o --output" ;;
    schema/) options="--json" ;;
    profile/summary) options="--by --format" ;;
    profile/trace) options="-o --output --format --tiles --from-cycle --to-cycle" ;;
    profile/convert) options="-o --output --to" ;;
    profile/sample) options="-o --output" ;;
    profile/info) options="--json" ;;
    profile/diff) options="--by --format --fail-above" ;;
    profile/pprof) options="-o --output" ;;
    profile/heatmap) options="-o --output --format --width --tiles --from-cycle --to-cycle" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options -h --help -v --verbose -q --quiet" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _zebpkg zebpkg
