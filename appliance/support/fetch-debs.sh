#!/bin/sh
# Downloads Debian packages and unpacks them under DEST/root: nothing is
# installed on this machine. Each is the newest version apt lists that can
# be downloaded: an older one, said so, where the newest cannot (a mirror
# may list a version it does not hold yet). DEST/debs keeps the .deb files.
# Usage: fetch-debs.sh DEST PACKAGE...
set -eu
dest=$1
shift
rm -rf "$dest"
mkdir -p "$dest/debs" "$dest/root"
cd "$dest/debs"
for package; do
    newest=
    for version in $(apt-cache madison "$package" 2>/dev/null | awk -F' [|] ' '{ print $2 }' | sort -rVu); do
        newest=${newest:-$version}
        # The sandbox user may not write here; the packages' signatures are
        # checked by apt all the same.
        if apt-get download -q -o APT::Sandbox::User=root "$package=$version" >../download.log 2>&1; then
            [ "$version" = "$newest" ] ||
                echo "fetch-debs: $package $newest cannot be downloaded; taking $version" >&2
            newest=taken
            break
        fi
    done
    if [ "$newest" != taken ]; then
        cat ../download.log >&2 2>/dev/null || echo "fetch-debs: apt lists no $package" >&2
        exit 1
    fi
done
for deb in *.deb; do
    dpkg-deb -x "$deb" ../root
done
