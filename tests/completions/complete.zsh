# SPDX-License-Identifier: MIT
# Prints what zsh completes for a command line, one candidate a line: zsh -f complete.zsh
# COMPLETIONS_DIR LINE. An interactive zsh on a pseudo-terminal is given the line and <TAB>;
# compadd there prints each candidate it is handed (and adds it, so what comes after, such as
# a fallback to other files, runs as it would).
zmodload zsh/zpty || exit 3
zpty shell zsh -f -i
zpty -w shell "PS1= PS2= RPS1= KEYTIMEOUT=1; setopt no_beep; fpath=($1 \$fpath); autoload -Uz compinit; compinit -D -u"
# The markers are written in two pieces so the shell's echo of these lines holds none.
zpty -w shell 'compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi
  local -a hits; builtin compadd -A hits "$@"; print -rl -- "<""hit>"${^hits}; builtin compadd "$@"; }'
zpty -w shell 'zstyle ":completion:*" menu no; bindkey "^I" complete-word
  completion_done() { print -r -- "<""done>"; exit }; zle -N completion_done; bindkey "^X" completion_done'
zpty -n -w shell "$2"$'\t'$'\x18'
output=
while zpty -r shell line; do
  output+=$line
  [[ $line == *'<done>'* ]] && break
done
zpty -d shell
print -r -- $output | tr -d '\r' | grep -ao '<hit>[^<[:cntrl:]]*' | sed 's/^<hit>//'
