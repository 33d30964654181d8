#!/bin/sh
# Installs from Debian's packages what building and testing the tools needs,
# where it is missing. Usage: tests/setup.sh [PACKAGE...] (extra packages).
set -eu

packages="cmake make g++ libgtest-dev strace util-linux $*"

missing=
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

as_root=
[ "$(id -u)" = 0 ] || as_root=sudo
case "$missing" in *:i386*) $as_root dpkg --add-architecture i386 ;; esac
echo "installing:$missing" >&2
$as_root apt-get update -q
DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -q --no-install-recommends $missing
