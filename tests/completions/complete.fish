# SPDX-License-Identifier: MIT
# Prints what fish completes for a command line: fish complete.fish COMPLETIONS LINE.
source $argv[1]
complete -C $argv[2]
