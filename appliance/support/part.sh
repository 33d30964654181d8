# Sourced by each part's build script (appliance/PART/build.sh), which sets
# `part` to its name first: what every part of the appliance build does
# around its own build.
#
# A part is decided by its recipe: lines that name everything it is made of
# (its source's version, its script and configuration, the compiler, the
# parts it builds on), none of them a path of this checkout. The recipe's
# SHA-256 is the part's key, and a part is built once for a key: into the
# parts cache, a folder outside the checkout shared by every checkout of
# this machine's user (IDTOOLS_PARTS_CACHE, by default
# ${XDG_CACHE_HOME:-~/.cache}/idtools/parts), which DEST then links to; with
# IDTOOLS_PARTS_CACHE=off (or where there is no home to keep it in), into
# DEST itself. Its key file, written last, says it is whole; a build cut
# short is made again. This file decides how a part is built, not what it
# is: no recipe names it.

# part_settings FILE...: the SHA-256 of the files' lines that are not
# comments or blank, so that a comment changes nothing.
part_settings() {
    grep -hv '^[[:space:]]*\(#\|$\)' "$@" | sha256sum | cut -d' ' -f1
}

# part_say TEXT: progress and failures, on standard error alone.
part_say() { echo "$part: $*" >&2; }

# part_jobs: the caller's make -jN (MAKEFLAGS), or CMake's parallel level,
# or one job a core.
part_jobs() {
    j=$(printf ' %s\n' "${MAKEFLAGS:-}" | sed -n 's/.* -\{0,1\}j *\([0-9][0-9]*\).*/\1/p')
    echo "${j:-${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}}"
}

# part_step NAME LOG COMMAND...: runs a step of the build with its output
# in LOG; where it fails, says which step and where its log is, shows the
# log's end, and ends the script.
part_step() {
    step=$1 log=$2
    shift 2
    if ! "$@" >"$log" 2>&1; then
        part_say "$step failed; its log is $log, which ends:"
        tail -n 30 "$log" >&2
        exit 1
    fi
}

# part_version PARTS DEST PACKAGE: sets `version` to the newest version of
# PACKAGE's source that apt lists (fetched through PARTS/apt by the caller's
# $here/support/fetch-source.sh). False where apt lists none (no package
# lists, offline) and DEST holds a part built before, which is then kept,
# said so.
part_version() {
    version=$("$here/support/fetch-source.sh" --version "$1" "$3")
    if [ -z "$version" ] && [ -f "$2/key" ]; then
        part_say "apt lists no source of $3 (offline?): keeping the one built before"
        return 1
    fi
}

# part_ready DEST RECIPE: true where DEST holds the part that RECIPE
# makes (already, or now from the cache); else OUT is set to the folder to
# build it into, empty and locked against another build of the same key,
# and it is false. The build ends with part_done.
part_ready() {
    dest=$1 recipe=$2
    key=$(printf '%s\n' "$recipe" | sha256sum | cut -c1-32)
    [ "$(cat "$dest/key" 2>/dev/null)" != "$key" ] || return 0
    cache=${IDTOOLS_PARTS_CACHE:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/idtools/parts}
    # No home to keep a cache in (HOME unset), or one that cannot take it:
    # the part is built in the checkout, as with the cache off.
    if [ "$cache" != off ] && { [ "$cache" = /.cache/idtools/parts ] ||
                                ! mkdir -p "$cache/$part" 2>/dev/null; }; then
        part_say "no parts cache at $cache: building in $dest"
        cache=off
    fi
    if [ "$cache" = off ]; then
        out=$dest
        [ ! -L "$dest" ] || rm -f "$dest"
    else
        out=$cache/$part/$key
        exec 9>"$out.lock"
        flock 9 # another build of this key finishes first
        if [ "$(cat "$out/key" 2>/dev/null)" = "$key" ]; then
            part_link
            part_say "taken from the parts cache ($out)"
            return 0
        fi
    fi
    rm -rf "$out"
    mkdir -p "$out"
    return 1
}

# part_kept DEST LINE...: true where DEST holds a whole part whose recipe
# has each LINE, or the parts cache does (the newest such, which DEST then
# links to): for a part whose source cannot be had any more.
part_kept() {
    dest=$1
    shift
    cache=${IDTOOLS_PARTS_CACHE:-${XDG_CACHE_HOME:-${HOME:-}/.cache}/idtools/parts}
    for out in "$dest" $(ls -dt "$cache/$part"/*/ 2>/dev/null); do
        out=${out%/}
        [ -f "$out/key" ] || continue
        for line; do
            grep -qxF "$line" "$out/recipe" 2>/dev/null || continue 2
        done
        [ "$out" = "$dest" ] || part_link
        return 0
    done
    return 1
}

# DEST as a link to the cache's entry OUT.
part_link() {
    [ "$out" = "$dest" ] && return 0
    rm -rf "$dest"
    mkdir -p "$(dirname "$dest")"
    ln -s "$out" "$dest"
}

# part_done: the part in OUT is whole: its recipe and key written, DEST
# linked to it.
part_done() {
    printf '%s\n' "$recipe" >"$out/recipe"
    echo "$key" >"$out/key"
    part_link
}
