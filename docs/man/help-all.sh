#!/bin/sh
# Runs PROGRAM with the given option. For --help it adds the help of each
# subcommand the program lists, so that help2man makes one manual page of
# all of them: a subcommand's lines before its "Usage:" line (its summary,
# already listed) are left out, and its "Options:" and "Positionals:"
# headings name the subcommand's usage.
# Usage: help-all.sh PROGRAM --help|--version
program=$1
shift
[ "$1" = "--help" ] || exec "$program" "$@"
"$program" --help || exit 1
subcommands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
for subcommand in $subcommands; do
  echo
  "$program" "$subcommand" --help | awk '
    !usage && !/^Usage: / { next }
    /^Usage: / { usage = substr($0, 8); next }
    /^Options:$/ { print "Options of " usage ":"; next }
    /^Positionals:$/ { print "Arguments of " usage ":"; next }
    { print }' || exit 1
done
