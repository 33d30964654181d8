#!/bin/sh
# An apt configuration of the build's own, in APT (APT/apt.conf), whose
# lists name another Debian release's packages: the deb lines of the
# SUITEs given, from Debian's archive (a SUITE ending in -security from its
# security archive), checked with Debian's archive keyring. This machine's
# apt configuration and package lists stay as they are. The lists are
# fetched once (about 9 MB for a release's main); a failed fetch leaves
# none, and apt's words in APT/update.log. Callers run apt-cache and
# apt-get download with APT_CONFIG=APT/apt.conf.
# Usage: support/debian-archive.sh APT SUITE...
set -eu
mkdir -p "$1"
apt=$(cd "$1" && pwd)
shift
[ ! -f "$apt/lists.done" ] || exit 0
rm -rf "$apt"
mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
cat >"$apt/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::State::status "/dev/null";
Dir::Cache "$apt/cache";
Acquire::Languages "none";
APT::Sandbox::User "root";
CONF
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
for suite; do
    case $suite in
        *-security) archive=http://deb.debian.org/debian-security ;;
        *) archive=http://deb.debian.org/debian ;;
    esac
    echo "deb [signed-by=$keyring] $archive $suite main"
done >"$apt/sources.list"
echo "debian-archive: fetching the lists of $* (once)" >&2
if APT_CONFIG="$apt/apt.conf" apt-get update -q >"$apt/update.log" 2>&1 &&
   ! grep -q '^\(E\|W\): Failed to fetch' "$apt/update.log"; then
    touch "$apt/lists.done"
else
    rm -rf "$apt/lists"
    exit 1
fi
