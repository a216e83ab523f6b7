#!/bin/sh
# Makes bindings/r an R package source: copies the program's C++ sources the
# package compiles into src/ (bindings/copy-sources.py) and writes DESCRIPTION
# with the program's version. Run before R CMD build bindings/r.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
/usr/bin/python3 "$here/../copy-sources.py" "$here/src"
version=$(cat "$here/src/VERSION")
sed "s/@VERSION@/$version/" "$here/DESCRIPTION.in" > "$here/DESCRIPTION"
