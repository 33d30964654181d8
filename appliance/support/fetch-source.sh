#!/bin/sh
# Fetches the source of a Debian source package, the newest version this
# machine's release lists that can be fetched (an older one, said so, where
# the newest cannot: a mirror may list a version it does not hold yet), and
# unpacks it with Debian's patches applied (dpkg-source) into DEST/PACKAGE;
# DEST/PACKAGE.version holds the version taken and DEST/PACKAGE.files the
# sha256 and name of each file fetched (the .dsc, the upstream and Debian
# tarballs), which stay in DEST; those of other versions are removed. apt
# runs with a configuration of its own under PARTS/apt, whose deb-src lines
# are made from this machine's deb lines: this machine's apt configuration
# and package lists stay as they are. The lists are fetched once (about
# 10 MB). On failure it ends with status 1; apt's words are in
# PARTS/apt/update.log or DEST/PACKAGE.log. With --version it fetches no
# source and prints the newest version listed (the lists fetched first
# where they are not there yet): nothing where apt lists none.
# Usage: fetch-source.sh PARTS DEST PACKAGE
#        fetch-source.sh --version PARTS PACKAGE
set -eu
# versions APT_CONFIG PACKAGE: the versions listed, newest first.
versions() {
    APT_CONFIG="$1" apt-cache showsrc "$2" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu
}
asked=
if [ "$1" = --version ]; then
    asked=version
    set -- "$2" "$2" "$3" # no source is fetched: no DEST
fi
mkdir -p "$1" "$2"
parts=$(cd "$1" && pwd) dest=$(cd "$2" && pwd) package=$3
apt=$parts/apt
export APT_CONFIG="$apt/apt.conf"
if [ ! -f "$apt/lists.done" ]; then
    rm -rf "$apt"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial"
    cat >"$APT_CONFIG" <<CONF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
CONF
    # One-line "deb URI SUITE COMPONENT..." and deb822 stanzas alike.
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$f" ]; then sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f"; fi
    done >"$apt/sources.list"
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        sed 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$f" >"$apt/sources.list.d/${f##*/}"
    done
    echo "fetch-source: fetching the lists of Debian's sources (once)" >&2
    # A source of this machine's without Debian's sources (another vendor's)
    # fails its part alone: apt-get source below tells whether enough came.
    if apt-get update -q >"$apt/update.log" 2>&1; then
        touch "$apt/lists.done"
    fi
fi
if [ -n "$asked" ]; then
    versions "$APT_CONFIG" "$package" | head -n 1
    exit 0
fi

rm -rf "$dest/$package" "$dest/$package".* "$dest/fetch" "$dest/${package}_"*
mkdir -p "$dest/fetch"
newest=
for version in $(versions "$APT_CONFIG" "$package"); do
    newest=${newest:-$version}
    if (cd "$dest/fetch" && apt-get source -q "$package=$version" >"../$package.log" 2>&1); then
        [ "$version" = "$newest" ] ||
            echo "fetch-source: $package $newest cannot be fetched ($(grep -m1 '^E: ' "$dest/$package.log.newest" 2>/dev/null || echo 'see its log')); taking $version" >&2
        break
    fi
    [ "$version" != "$newest" ] || cp "$dest/$package.log" "$dest/$package.log.newest"
    rm -rf "$dest/fetch" && mkdir -p "$dest/fetch"
    version=
done
[ -n "${version:-}" ] || exit 1
rm -f "$dest/$package.log.newest"
dsc=$(ls "$dest/fetch"/*.dsc)
sed -n 's/^Version: //p' "$dsc" >"$dest/$package.version"
(cd "$dest/fetch" && find . -maxdepth 1 -type f | LC_ALL=C sort | xargs sha256sum) >"$dest/$package.files"
mv "$(find "$dest/fetch" -mindepth 1 -maxdepth 1 -type d)" "$dest/$package"
mv "$dest/fetch"/* "$dest/" 2>/dev/null || true
rmdir "$dest/fetch"
