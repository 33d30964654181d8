#!/bin/sh
# A part's state, for make: its key, or why it could not be built
# (DEST/unavailable), written to STATE only where it changed, so that what
# is made from the part is made again only then.
# Usage: support/part-state.sh DEST STATE
cat "$1/key" "$1/unavailable" 2>/dev/null >"$2.new"
cmp -s "$2.new" "$2" || mv "$2.new" "$2"
rm -f "$2.new"
