#!/bin/sh
# Downloads Debian packages and unpacks them under DEST/root: nothing is
# installed on this machine. Usage: fetch-debs.sh DEST PACKAGE...
set -eu
dest=$1
shift
rm -rf "$dest"
mkdir -p "$dest/debs" "$dest/root"
cd "$dest/debs"
# The sandbox user may not write here; the packages' signatures are checked
# by apt all the same.
apt-get download -q -o APT::Sandbox::User=root "$@" >/dev/null
for deb in *.deb; do
    dpkg-deb -x "$deb" ../root
done
