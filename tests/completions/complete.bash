# SPDX-License-Identifier: MIT
# Prints what bash completes for a command line, one candidate a line, as <TAB> at its end
# would: bash COMPLETIONS LINE [plain]. With "plain", without bash-completion loaded.
[ "${3:-}" != plain ] && [ -r /usr/share/bash-completion/bash_completion ] &&
  . /usr/share/bash-completion/bash_completion
. "$1"
# bash makes an = a word of its own (COMP_WORDBREAKS), so --log=x is "--log" "=" "x".
line=${2//=/ = }
read -r -a COMP_WORDS <<<"$line"
[[ $line == *' ' ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$2
COMP_POINT=${#2}
COMPREPLY=()
_uvovez_cli uvovez-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
printf '%s\n' "${COMPREPLY[@]}"
