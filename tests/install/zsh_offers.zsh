#!/usr/bin/env zsh
# What zsh's completion offers at the end of a command line, one candidate a
# line: an interactive zsh in a pseudo-terminal (zsh/zpty) loads the
# completion in FOLDER with compinit, and a compadd of ours, called by the
# completion system, writes every candidate it is given that matches to a
# file, which is printed once the completion has finished.
#   zsh_offers.zsh FOLDER 'zebpkg profile summary x --by '
emulate -L zsh
zmodload zsh/zpty || { print -u2 "zsh/zpty is missing"; exit 2 }
folder=$1
command_line=$2
work=$(mktemp -d)
# (no EXIT trap: zpty's forked child would run it, and remove the setup)
finish() { zpty -d z 2>/dev/null; rm -rf $work; exit $1 }
# The shell's own messages go to a file: on the terminal they could end the line.
cat > $work/setup <<SETUP
setopt interactive_comments
exec 2>>${(q)work}/errors
PROMPT=
fpath=(${(q)folder} \$fpath)
autoload -U compinit && compinit -u -D
bindkey '^I' complete-word
compadd() {
  # Calls that only ask (-O, -A, -D) go through untouched.
  if [[ \${@[1,(i)(-|--)]} == *-(O|A|D)\\ * ]]; then builtin compadd "\$@"; return; fi
  local -a __hits
  builtin compadd -A __hits "\$@"
  (( \$#__hits )) && print -rl -- \$__hits >> ${(q)work}/offers
}
offers-done() { : > ${(q)work}/done; exit }
comppostfuncs=(offers-done)
: > ${(q)work}/ready
SETUP
touch $work/offers
zpty z zsh -f -i
zpty -w z "source ${(q)work}/setup"
# Waits (at most thirty seconds: a loaded machine starts zsh slowly) for a
# file to appear, draining the terminal.
wait_for() {
  local line
  repeat 600; do
    [[ -e $1 ]] && return 0
    zpty -r -t z line 2>/dev/null
    sleep 0.05
  done
  print -u2 "zsh_offers: no $1:t after thirty seconds"
  return 1
}
wait_for $work/ready || finish 2
zpty -w -n z "$command_line"$'\t'
wait_for $work/done || { cat $work/errors >&2; finish 2 }
cat $work/offers
finish 0
