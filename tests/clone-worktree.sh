#!/bin/sh
# Copies a checkout's work tree as it stands into DEST, a new folder: a
# clone of HEAD, then the files changed or added since laid over it and
# those deleted removed, so that what is about to be committed is what is
# built.
# Usage: tests/clone-worktree.sh CHECKOUT DEST
set -eu
src=$1 dest=$2
git() { command git -c safe.directory='*' "$@"; }
git clone -q --no-hardlinks "$src" "$dest"
git -C "$src" ls-files -z --deleted | (cd "$dest" && xargs -0r rm -f --)
git -C "$src" ls-files -z --modified --others --exclude-standard |
    (cd "$src" && xargs -0r sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh) |
    tar -C "$src" --null --files-from=- -cf - | tar -C "$dest" -xf -
