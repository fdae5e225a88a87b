#!/usr/bin/env zsh
# What zsh's completion offers at the end of a command line, one candidate a
# line: an interactive zsh in a pseudo-terminal (zsh/zpty) loads the
# completion in FOLDER with compinit, and a compadd of ours, called by the
# completion system, prints every candidate it is given that matches,
# between two marker lines.
#   zsh_offers.zsh FOLDER 'zebpkg profile summary x --by '
emulate -L zsh
zmodload zsh/zpty || { print -u2 "zsh/zpty is missing"; exit 2 }
folder=$1
command_line=$2
setup=$(mktemp)
trap 'rm -f $setup; zpty -d z 2>/dev/null' EXIT
cat > $setup <<SETUP
PROMPT=
fpath=(${(q)folder} \$fpath)
autoload -U compinit && compinit -u -D
bindkey '^I' complete-word
# A line of its own before and after the candidates; then the shell ends.
offers-begin() { print; print -r -- '<offers>' }
offers-end() { print; print -r -- '</offers>' }
compprefuncs=(offers-begin)
comppostfuncs=(offers-end exit)
compadd() {
  # Calls that only ask (-O, -A, -D) go through untouched.
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd "\$@"; return; fi
  local -a __hits
  builtin compadd -A __hits "\$@"
  (( \$#__hits )) && print -rl -- \$__hits
}
print ready
SETUP
zpty z zsh -f -i
zpty -w z "source ${(q)setup}"
local line
repeat 20; do
  zpty -r z line || break
  [[ $line == ready* ]] && break
done
zpty -w -n z "$command_line"$'\t'
integer inside=0
while zpty -r z line; do
  line=${line%$'\r'}
  line=${line%$'\n'}
  line=${line%$'\r'}
  case $line in
    '<offers>') inside=1 ;;
    '</offers>') break ;;
    *) (( inside )) && [[ -n $line ]] && print -r -- $line ;;
  esac
done
exit 0
