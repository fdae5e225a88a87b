# Bash completion for zebpkg: commands, their options, and file names.
# Installed as share/bash-completion/completions/zebpkg; or: source this file.
_zebpkg() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
  # bash splits --by=kernel into "--by" "=" "kernel": complete the value.
  if [[ "$cur" == "=" ]]; then
    cur=""
  elif [[ "$prev" == "=" && COMP_CWORD -ge 2 ]]; then
    prev="${COMP_WORDS[COMP_CWORD-2]}"
  fi
  local global="-h --help --version -v --verbose -q --quiet"
  local commands="info validate image convert diff sizes sample schema profile report help"
  local profile_commands="summary trace convert sample info diff pprof heatmap barriers"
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
      if [[ "$command" == sizes ]]; then
        # Levels nest with commas: offer each level after what is typed.
        local typed="" level words=""
        [[ "$cur" == *,* ]] && typed="${cur%,*},"
        for level in tile label binding kind segment; do words+=" $typed$level"; done
        COMPREPLY=($(compgen -W "$words" -- "$cur")); compopt -o nospace 2>/dev/null
      elif [[ "$sub" == barriers ]]; then COMPREPLY=($(compgen -W "barrier tile kernel" -- "$cur"))
      elif [[ "$sub" == diff || "$command" == report ]]; then COMPREPLY=($(compgen -W "kind tile operation kernel phase epoch barrier path" -- "$cur"))
      else COMPREPLY=($(compgen -W "kind tile operation kernel phase epoch" -- "$cur")); fi
      return ;;
    --format)
      case "$command/$sub" in
        profile/trace) COMPREPLY=($(compgen -W "json perfetto" -- "$cur")) ;;
        profile/heatmap) COMPREPLY=($(compgen -W "png svg" -- "$cur")) ;;
        info/ | sizes/ | profile/summary | profile/diff | profile/barriers) COMPREPLY=($(compgen -W "text csv json" -- "$cur")) ;;
        *) COMPREPLY=($(compgen -W "text json" -- "$cur")) ;;
      esac
      return ;;
    --fail-above | --fail-fullness | --width | --top | --late) return ;;
    --in) COMPREPLY=($(compgen -W "auto cycles time" -- "$cur")); return ;;
    --labels) COMPREPLY=($(compgen -W "tile kind phase epoch all none tile,kind" -- "$cur")); return ;;
    --to)
      if [[ "$command" == profile ]]; then COMPREPLY=($(compgen -W "json report" -- "$cur"))
      else COMPREPLY=($(compgen -W "json package" -- "$cur")); fi
      return ;;
    --tile | --tiles | --from-cycle | --to-cycle) return ;;
    # Options after which nothing more is read.
    --version | -h | --help) return ;;
    -o | --output | --baseline) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); compopt -o filenames 2>/dev/null; return ;;
  esac

  local options
  case "$command/$sub" in
    /) COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
    profile/) COMPREPLY=($(compgen -W "$profile_commands -h --help" -- "$cur")); return ;;
    # help COMMAND [SUB]: the command whose page to show.
    help/)
      if [[ "$cur" != -* ]]; then
        if [[ "$prev" == help ]]; then COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        elif [[ "$prev" == profile ]]; then COMPREPLY=($(compgen -W "$profile_commands" -- "$cur")); fi
        return
      fi
      options="" ;;
    info/) options="-o --output --format --json --segments --sizes --memory-map" ;;
    validate/) options="-o --output --format --json --strict" ;;
    image/) options="--tile --all -o --output --format --json" ;;
    convert/) options="-o --output --to" ;;
    diff/) options="-o --output --format --json" ;;
    sizes/) options="-o --output --diff --by --top --tiles --format --json --fail-above --fail-fullness" ;;
    sample/) options="-o --output" ;;
    schema/) options="-o --output --format --json" ;;
    report/) options="-o --output --baseline --by --fail-above --in" ;;
    profile/summary) options="-o --output --by --format --json" ;;
    profile/trace) options="-o --output --format --tiles --from-cycle --to-cycle" ;;
    profile/convert) options="-o --output --to" ;;
    profile/sample) options="-o --output" ;;
    profile/info) options="-o --output --format --json" ;;
    profile/diff) options="-o --output --by --format --json --fail-above --in" ;;
    profile/pprof) options="-o --output --labels" ;;
    profile/heatmap) options="-o --output --format --width --mark-barriers --tiles --from-cycle --to-cycle" ;;
    profile/barriers) options="-o --output --by --format --json --top --late --tiles --from-cycle --to-cycle" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options -h --help -v --verbose -q --quiet -f --force" -- "$cur"))
  else
    # One file name a line, so that a name with a space stays one word.
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    compopt -o filenames 2>/dev/null
  fi
}
complete -F _zebpkg zebpkg
