#!/bin/sh
# The Debian package for an engineer's workstation (debian/), as a user of
# it and a sponsor get it. Checks that debian/changelog's upstream version
# is the project's VERSION; then builds the source and binary packages with
# dpkg-buildpackage, the orig tarball made by git archive as
# debian/README.source says, from two clones of this checkout's work tree
# as it stands, in folders of other names, at the commit's time
# (SOURCE_DATE_EPOCH), and requires the same bytes of each file: the second
# in another folder, three days later (faketime), with umask 077, another
# time zone and locale, as another user (nobody), and with nocheck, which
# must not change the package. lintian -I --pedantic must report nothing
# that debian/ does not override. It is then installed with apt-get install
# ./idtools_VERSION_ARCH.deb into a fresh Debian root of each RELEASE, in a
# chroot, with nothing mounted (apt, dpkg, man and the tools need no /proc
# there, and a chroot's / may be no mount point to make private): the
# programs run, idinfo and idsave on an image, man finds the pages; then it
# is removed and purged, and nothing of it may be left; and autopkgtest runs
# debian/tests there with its chroot runner. The RELEASEs are by default
# Debian 12 (bookworm), on which the published package is built
# (docs/release.md), and 13 (trixie): those no older than this machine's,
# since a package built on a later release needs its C library.
# The roots (debootstrap --variant=minbase, with man-db) are made from
# Debian's default mirror once a day, and kept in the parts cache
# (IDTOOLS_PARTS_CACHE, by default ${XDG_CACHE_HOME:-~/.cache}/idtools/parts)
# as debian-root/RELEASE-DATE, the day's (earlier days' are removed), or in
# CACHE_DIR where the cache is off; each run installs into a copy. Needs root
# (chroot, another user's build): skipped without it (77, ctest's
# SKIP_RETURN_CODE), except in CI. All else it writes is in a temporary
# folder, removed at the end.
# Usage: tests/debian-package.sh VERSION CACHE_DIR [RELEASE...]
set -eu
version=$1 cache=$2
src=$(cd "$(dirname "$0")/.." && pwd)
programs="idinfo idsave idrestore clearsysid setposition"

if [ -n "${DEBIAN_PACKAGE_INSIDE:-}" ]; then # the install, in the root's copy
    work=$DEBIAN_PACKAGE_INSIDE root=$DEBIAN_PACKAGE_INSIDE/root deb=$3
    fail() { echo "debian-package: $*" >&2; exit 1; }
    in_root() {
        chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
            LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
    }
    # Every path outside the package manager's own records, logs and caches.
    paths() {
        in_root find / \( -path /proc -o -path /dev -o -path /sys -o -path /run -o -path /tmp \
            -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \) \
            -prune -o -printf '%p %y\n' | LC_ALL=C sort
    }
    # apt: install ./DEB, or remove or purge idtools; its output shown
    # where it fails.
    apt() {
        in_root sh -c "cd /tmp && apt-get $1 -y -q $2" >"$work/apt.log" 2>&1 ||
            { cat "$work/apt.log" >&2; fail "apt-get $1 failed"; }
    }
    # left_after COMMAND: nothing of the package is left, neither in dpkg's
    # records nor among the files, and of its folders only those another
    # package holds.
    left_after() {
        ! in_root dpkg -s idtools >/dev/null 2>&1 || fail "dpkg -s still knows idtools after $1"
        while read -r f; do
            [ ! -e "$root$f" ] || { [ -d "$root$f" ] && in_root dpkg-query -S "$f" >/dev/null 2>&1; } ||
                fail "$f is left after apt-get $1"
        done <"$work/listed"
        paths | diff -u "$work/before" - >&2 || fail "the root differs after apt-get $1 (+: left)"
    }
    paths >"$work/before"
    cp "$deb" "$root/tmp/"
    apt install "./$(basename "$deb")"
    in_root dpkg -L idtools | grep -vx '/\.' | LC_ALL=C sort >"$work/listed"

    # The programs, their pages, the documents and lintian's overrides, and
    # nothing else (documents as dh leaves them, compressed or not).
    expected=/usr/share/lintian/overrides/idtools
    for p in $programs; do
        expected="$expected /usr/sbin/$p /usr/share/man/man8/$p.8.gz"
    done
    for d in README.md README.Debian QUICKREF.txt copyright changelog.Debian.gz; do
        f=/usr/share/doc/idtools/$d
        [ -e "$root$f" ] || f=$f.gz
        expected="$expected $f"
    done
    while read -r f; do
        [ -d "$root$f" ] || echo "$f"
    done <"$work/listed" >"$work/files"
    printf '%s\n' $expected | LC_ALL=C sort | diff -u - "$work/files" >&2 ||
        fail "the package holds other files than expected (-: missing, +: unexpected)"
    for f in $expected; do
        [ -s "$root$f" ] || fail "$f is not installed"
    done

    # Each program starts (a missing library would stop it): its usage.
    for p in $programs; do
        status=0
        out=$(in_root "$p" 2>&1) || status=$?
        case "$status $out" in
        "255 Usage: $p "*) ;;
        *) fail "$p without arguments: status $status, '$out'" ;;
        esac
    done
    # An appliance disk's image, position 3 and a system id set, read and
    # saved as an engineer would.
    img=$root/tmp/hda.img
    dd if=/dev/zero of="$img" bs=1024 count=1024 status=none
    printf '\003\000\000\000' | dd of="$img" bs=1 seek=1044 conv=notrunc status=none
    printf '\001\043\105\147\211\253\315\357\376\334\272\230\166\124\062\020' |
        dd of="$img" bs=1 seek=1080 conv=notrunc status=none
    fields='dev=/tmp/hda.img
position=3
system_id=0123456789abcdeffedcba9876543210'
    out=$(in_root idinfo /tmp/hda.img) || fail "idinfo failed: $out"
    [ "$out" = "$fields" ] || fail "idinfo printed '$out'"
    out=$(in_root idsave /tmp/hda.img /root/hda.sector) || fail "idsave failed: $out"
    [ "$out" = "$fields" ] || fail "idsave printed '$out'"
    dd if="$img" bs=512 skip=2 count=1 status=none >"$work/sector"
    head -c 512 "$root/root/hda.sector" | cmp -s - "$work/sector" ||
        fail "the save does not begin with the id info sector"
    tail -c +513 "$root/root/hda.sector" | grep -qx 'disk=file [0-9]*:[0-9]*:[0-9]*' ||
        fail "the save names no disk"
    rm "$root/root/hda.sector" "$img"
    for p in $programs; do
        out=$(in_root man -w "$p" 2>&1) || true
        [ "$out" = "/usr/share/man/man8/$p.8.gz" ] || fail "man -w $p: '$out'"
    done

    # Removed, as it goes with no files of its own to keep; installed again
    # and purged.
    apt remove idtools
    left_after remove
    apt install "./$(basename "$deb")"
    apt purge idtools
    left_after purge
    echo "debian-package: installed, ran, removed, installed and purged in a fresh $(cat "$root/etc/debian_version") root"
    exit 0
fi

# The version, for every user: the package's upstream version is the
# project's.
changelog=$(dpkg-parsechangelog -l "$src/debian/changelog" -SVersion)
[ "${changelog%-*}" = "$version" ] || {
    echo "debian-package: debian/changelog is at $changelog, the project (CMakeLists.txt) at" \
        "$version: add an entry for $version-1 (dch -v $version-1)" >&2
    exit 1
}
if [ "$(id -u)" != 0 ]; then
    echo "debian-package: needs root (chroot, another user's build); skipped" >&2
    [ -z "${CI:-}" ] || exit 1
    exit 77
fi
shift 2
. /etc/os-release
if [ $# = 0 ]; then
    # Debian 12 and later, as far as this machine's release.
    set -- bookworm trixie
    [ "$VERSION_CODENAME" = bookworm ] || set -- trixie
fi
arch=$(dpkg --print-architecture)
deb=idtools_${changelog}_$arch.deb
sources="idtools_$version.orig.tar.gz idtools_$changelog.debian.tar.xz idtools_$changelog.dsc"

work=$(mktemp -d /var/tmp/idtools-deb.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 755 "$work" # the second build's user must reach its folder
git() { command git -c safe.directory='*' "$@"; }
epoch=$(git -C "$src" log -1 --format=%ct)

# The work tree as it stands, taken once: both builds are of the same files
# while others edit the checkout. Its changes, committed at HEAD's time, are
# what git archive packs.
"$src/tests/clone-worktree.sh" "$src" "$work/tree"
git -C "$work/tree" add -A
git -C "$work/tree" diff --cached --quiet ||
    GIT_AUTHOR_DATE=@$epoch GIT_COMMITTER_DATE=@$epoch git -C "$work/tree" -c user.name=test \
        -c user.email=test@example.invalid commit -q -m "The work tree as it stands"
# build DIR NAME USER COMMAND...: the packages from a clone of it in
# DIR/NAME, its orig tarball made as debian/README.source says, through
# COMMAND as USER; dpkg-buildpackage writes them into DIR.
build() {
    dir=$1 name=$2 user=$3
    shift 3
    mkdir -p "$dir"
    git clone -q "$work/tree" "$dir/$name"
    git -C "$dir/$name" archive --format=tar --prefix="idtools-$version/" HEAD -- . ':!debian' |
        gzip -9n >"$dir/idtools_$version.orig.tar.gz"
    chown -R "$user" "$dir"
    (cd "$dir/$name" && SOURCE_DATE_EPOCH=$epoch "$@" dpkg-buildpackage -us -uc) \
        >"$dir/build.log" 2>&1 || { tail -n 30 "$dir/build.log" >&2; exit 1; }
}
build "$work/first" idtools root env DEB_BUILD_OPTIONS=parallel=2
build "$work/elsewhere/a/longer/path" checkout-of-idtools nobody sh -c 'umask 077 && exec "$@"' sh \
    env TZ=NZST-12NZDT LC_ALL=C.UTF-8 LANG=C.UTF-8 HOME=/nonexistent \
    DEB_BUILD_OPTIONS="nocheck parallel=2" setpriv --reuid=nobody --regid=nogroup \
    --clear-groups faketime -f +3d
for f in $deb $sources; do
    a=$work/first/$f b=$work/elsewhere/a/longer/path/$f
    if ! cmp -s "$a" "$b"; then
        echo "debian-package: the two builds' $f differ:" >&2
        diffoscope --text - "$a" "$b" >&2 || true
        exit 1
    fi
done
a=$work/first/$deb
echo "debian-package: both builds made $deb, $(sha256sum <"$a" | cut -d' ' -f1), and the same source package"
grep -q '^100% tests passed' "$work/first/build.log" ||
    { echo "debian-package: the build ran no tests" >&2; exit 1; }

# Every tag lintian finds, to its pedantic ones, must be overridden with its
# reason. Debian 12's lintian knows policy up to 4.6.2 alone, and calls the
# Standards-Version newer.
known=$(lintian --print-version)
suppress=
dpkg --compare-versions "$known" ge 2.117 || suppress=--suppress-tags=newer-standards-version
lintian -I --pedantic $suppress "$work/first/idtools_${changelog}_$arch.changes" \
    >"$work/lintian.out" 2>"$work/lintian.err" || true
if [ -s "$work/lintian.out" ] || grep -v '^running with root privileges' "$work/lintian.err" >&2; then
    cat "$work/lintian.out" >&2
    echo "debian-package: lintian $known finds fault with the packages" >&2
    exit 1
fi

# Where the day's roots are kept.
roots=${IDTOOLS_PARTS_CACHE:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/idtools/parts}
if [ "$roots" = off ] || [ "$roots" = /.cache/idtools/parts ] ||
    ! mkdir -p "$roots/debian-root" 2>/dev/null; then
    roots=$cache
else
    roots=$roots/debian-root
fi
mkdir -p "$roots"
day=$(date -u +%Y%m%d)
for release in "$@"; do
    root=$roots/$release-$day
    (
        flock 9 # another run makes the same root first
        if [ ! -d "$root" ]; then
            rm -rf "$root.new"
            # A release newer than this debootstrap has no script of its
            # own: Debian's unstable one serves every release since.
            script=
            [ -e "/usr/share/debootstrap/scripts/$release" ] || script=/usr/share/debootstrap/scripts/sid
            debootstrap --variant=minbase --include=man-db "$release" "$root.new" "" $script \
                >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
            mv "$root.new" "$root"
            for old in "$roots/$release"-*; do
                [ "$old" = "$root" ] || rm -rf "$old"
            done
        fi
        rm -rf "$work/root"
        cp -a "$root" "$work/root"
    ) 9>"$roots/$release.lock"
    DEBIAN_PACKAGE_INSIDE=$work "$0" "$version" "$cache" "$a"
    # The package's own tests, as Debian's CI runs them: the root's apt
    # fetches what they depend on.
    cp /etc/resolv.conf "$work/root/etc/resolv.conf"
    autopkgtest --output-dir="$work/autopkgtest" "$work/first/idtools_${changelog}_$arch.changes" \
        -- chroot "$work/root" >"$work/autopkgtest.log" 2>&1 ||
        { tail -n 30 "$work/autopkgtest.log" >&2; echo "debian-package: autopkgtest failed in $release" >&2; exit 1; }
    grep -q '^images  *PASS' "$work/autopkgtest/summary" ||
        { cat "$work/autopkgtest/summary" >&2; echo "debian-package: autopkgtest ran no test" >&2; exit 1; }
    rm -rf "$work/autopkgtest"
    echo "debian-package: autopkgtest passed in the $release root"
done
