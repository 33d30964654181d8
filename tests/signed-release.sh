#!/bin/sh
# Signs the release archive as the README tells a releaser to, with a
# throwaway key in a temporary GNUPGHOME, and checks it as a user would:
# the signature verifies, the checksums inside match, and a copy with one
# byte changed fails the verification. Nothing outside its temporary folder
# is touched, and its agent is ended, also when it is interrupted; no key of
# this machine's is used.
# Usage: tests/signed-release.sh ARCHIVE
set -eu
archive=$1
[ -f "$archive" ] || { echo "no $archive: run cpack --preset appliance" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/idtools-sign.XXXXXX")
export GNUPGHOME="$work/gnupg"
trap 'gpgconf --kill all 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$GNUPGHOME"
gpg() { command gpg --batch --quiet "$@"; }

gpg --pinentry-mode loopback --passphrase '' \
    --quick-generate-key 'idtools release test <release-test@invalid>' ed25519 sign never 2>/dev/null
key=$(gpg --list-secret-keys --with-colons | sed -n 's/^fpr:*\([0-9A-F]*\):$/\1/p' | head -n 1)
name=$(basename "$archive")
cp "$archive" "$work/$name"
cd "$work"

# The releaser, as the README says.
gpg --local-user "$key" --armor --detach-sign "$name"
# The user, as the README says.
gpg --verify "$name.asc" "$name" 2>/dev/null ||
    { echo "signed-release: a good signature does not verify" >&2; exit 1; }
tar -xzf "$name"
(cd "${name%.tar.gz}" && sha256sum --quiet -c SHA256SUMS)

# One byte changed (inverted), in the middle of the archive.
at=$(($(wc -c <"$name") / 2))
byte=$(od -An -tu1 -j "$at" -N 1 "$name")
# shellcheck disable=SC2059 # the format is the byte, in octal
printf "\\$(printf %o $((255 - byte)))" | dd of="$name" bs=1 seek="$at" conv=notrunc status=none
if cmp -s "$name" "$archive" || gpg --verify "$name.asc" "$name" 2>/dev/null; then
    echo "signed-release: a changed archive verifies" >&2
    exit 1
fi
echo "signed-release: $name signed and verified; a changed byte is refused"
