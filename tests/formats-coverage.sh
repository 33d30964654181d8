#!/bin/sh
# Checks docs/formats.md, the table of on-disk formats and the look's verdict
# on each, against lists we did not write:
# - with UTIL_LINUX_SOURCE_DIR (or --fetch PARTS): every format util-linux's
#   libblkid knows (the `.name` of each `struct blkid_idinfo` in
#   libblkid/src/superblocks/*.c and partitions/*.c) has a row, keyed by its
#   name and its kind (superblocks or partitions: `minix` is both), whose
#   `from` names the file that defines it; and every row from libblkid names
#   a format that source lists, unless the row says it is from another source
#   ("not in libblkid": the kernel's amiga, dm-thin ...) or from a later
#   libblkid than the source ("since 2.39");
# - with --probers PROBERS_CPP: every format in idsector/probers.cpp's table
#   has a row whose verdict is `refused`, and every `refused` row names
#   probers that table lists. Probers are being added to that table: until
#   they land, this check names the rows that wait for them.
# Each check then proves it can fail, on copies of the table with a row
# taken out or a bogus one put in. Problems are named on standard error;
# the status is 1 where there is one.
#
# --fetch PARTS fetches Debian's source of util-linux for this machine's
# release through appliance/support/fetch-source.sh (its apt configuration
# in PARTS/apt, as the appliance's parts), into PARTS/formats, once: a later
# run takes it from there while apt lists the same version. Where it cannot
# be fetched the check is skipped: status 77 (ctest's SKIP_RETURN_CODE) and
# the reason, except in CI (CI set), where it fails.
#
# Usage: tests/formats-coverage.sh [--probers PROBERS_CPP] [--fetch PARTS | UTIL_LINUX_SOURCE_DIR] DOC
set -eu
here=$(cd "$(dirname "$0")" && pwd)
usage() {
    echo "usage: $0 [--probers PROBERS_CPP] [--fetch PARTS | UTIL_LINUX_SOURCE_DIR] DOC" >&2
    exit 2
}
probers='' parts='' src=''
while [ $# -gt 0 ]; do
    case $1 in
    --probers) [ $# -ge 2 ] || usage; probers=$2; shift 2 ;;
    --fetch) [ $# -ge 2 ] || usage; parts=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
    esac
done
case $# in
1) doc=$1 ;;
2) [ -z "$parts" ] || usage; src=$1 doc=$2 ;;
*) usage ;;
esac
[ -n "$parts$src$probers" ] || usage
[ -f "$doc" ] || { echo "formats-coverage: no table at $doc" >&2; exit 1; }
[ -z "$probers" ] || [ -f "$probers" ] || { echo "formats-coverage: no $probers" >&2; exit 1; }

skip() {
    if [ -n "${CI:-}" ]; then
        echo "formats-coverage: failed, as everything must run in CI: $*" >&2
        exit 1
    fi
    echo "formats-coverage: skipped: $*" >&2
    exit 77
}

# Debian's util-linux source into PARTS/formats/util-linux, once for each
# version apt lists; where apt lists none (no lists, offline), the one
# fetched before serves.
if [ -n "$parts" ]; then
    fetcher=$here/../appliance/support/fetch-source.sh
    mkdir -p "$parts/formats"
    parts=$(cd "$parts" && pwd)
    dest=$parts/formats
    exec 9>"$dest/lock"
    flock 9 # another run fetches first
    # The version taken, and the newest listed when it was (an older one is
    # taken where a mirror lists one it does not hold yet).
    have=$(cat "$dest/util-linux.version" 2>/dev/null || true)
    was=$(cat "$dest/util-linux.listed" 2>/dev/null || true)
    listed=$("$fetcher" --version "$parts" util-linux 2>"$dest/version.log" || true)
    if [ -n "$have" ] && [ -d "$dest/util-linux/libblkid/src" ] &&
       { [ -z "$listed" ] || [ "$listed" = "$have" ] || [ "$listed" = "$was" ]; }; then
        echo "formats-coverage: util-linux $have, fetched before ($dest)" >&2
    elif rm -f "$dest/util-linux.listed" && "$fetcher" "$parts" "$dest" util-linux 2>"$dest/fetch.log"; then
        echo "$listed" >"$dest/util-linux.listed"
        echo "formats-coverage: util-linux $(cat "$dest/util-linux.version"), fetched into $dest" >&2
        sed -n 's/^fetch-source: /formats-coverage: /p' "$dest/fetch.log" >&2
    else
        why=$(cat "$parts/apt/update.log" "$dest/util-linux.log" "$dest/fetch.log" 2>/dev/null |
              grep -m1 -e '^[EW]: ' -e 'fetch-source:' || true)
        skip "cannot fetch Debian's source of util-linux (${why:-see $dest and $parts/apt})"
    fi
    src=$dest/util-linux
fi
if [ -n "$src" ] && [ ! -d "$src/libblkid/src/superblocks" ]; then
    echo "formats-coverage: $src is no util-linux source (no libblkid/src/superblocks)" >&2
    exit 1
fi

exec perl -w - "$doc" "$src" "$probers" <<'PERL'
use strict;

my ($doc_path, $src, $probers_path) = @ARGV;
my $fails = 0;
sub problem { print STDERR "formats-coverage: @_\n"; $fails++; }
sub slurp {
    my ($path) = @_;
    open(my $f, '<', $path) or die "formats-coverage: cannot read $path: $!\n";
    local $/;
    return scalar <$f>;
}
# C text without its comments; string and character literals kept whole.
sub uncommented {
    my ($t) = @_;
    $t =~ s{("(?:\\.|[^"\\\n])*")|('(?:\\.|[^'\\\n])*')|/\*.*?\*/|//[^\n]*}
           {defined $1 ? $1 : defined $2 ? $2 : ' '}gse;
    return $t;
}
sub version_cmp {
    my @a = split /\./, $_[0];
    my @b = split /\./, $_[1];
    while (@a || @b) {
        my ($x, $y) = (shift(@a) // 0, shift(@b) // 0);
        return $x <=> $y if $x != $y;
    }
    return 0;
}

# The table's rows, between <!-- formats --> and <!-- /formats -->: each
# { name, kind (superblocks, partitions, or '' for another source), file,
# since, verdict, probers => [...], line }; problems with its form are
# pushed to @$bad.
sub rows {
    my ($text, $bad) = @_;
    my (@rows, $in, $seen);
    my $n = 0;
    for my $line (split /\n/, $text) {
        $n++;
        if ($line =~ /^<!-- formats -->\s*$/) { $in = 1; $seen = 1; next; }
        if ($line =~ /^<!-- \/formats -->\s*$/) { $in = 0; next; }
        next unless $in && $line =~ /^\s*\|/;
        (my $cells = $line) =~ s/\\\|/\x01/g;
        $cells =~ s/^\s*\|//;
        $cells =~ s/\|\s*$//;
        my @c = map { s/\x01/|/g; s/^\s+|\s+$//g; $_ } split /\|/, $cells, -1;
        next if $c[0] eq 'format' || $c[0] =~ /^:?-+:?$/;
        if (@c != 6) { push @$bad, "line $n: 6 cells wanted, " . scalar(@c) . " found"; next; }
        if (grep { $_ eq '' } @c) { push @$bad, "line $n: an empty cell"; next; }
        my ($name) = $c[0] =~ /^`([^`]+)`/;
        if (!defined $name) { push @$bad, "line $n: the format's name, in backquotes, must come first"; next; }
        my %row = (name => $name, line => $n, verdict => $c[5], kind => '', file => '');
        if ($c[1] !~ /not in libblkid/ && $c[1] =~ m{^`?(superblocks|partitions)/([\w.-]+\.c)\b}) {
            @row{qw(kind file)} = ($1, "$1/$2");
            ($row{since}) = $c[1] =~ /\bsince (\d+(?:\.\d+)+)/;
        } elsif ($c[1] !~ /not in libblkid/) {
            push @$bad, "line $n ($name): `from` names no libblkid file (superblocks/X.c, partitions/X.c) nor says \"not in libblkid\"";
            next;
        }
        if ($c[5] =~ /^refused\b/) {
            my @p = $c[5] =~ /`([^`]+)`/g;
            push @$bad, "line $n ($name): refused, but by no prober named in backquotes" unless @p;
            $row{probers} = \@p;
            $row{refused} = 1;
        } elsif ($c[5] !~ /^(not over sector 2\b|served: nothing verifies\b|unguarded: verifies\b)/) {
            push @$bad, "line $n ($name): the verdict must begin `refused`, `not over sector 2`, `served: nothing verifies` or `unguarded: verifies`";
        }
        push @rows, \%row;
    }
    push @$bad, "no table between <!-- formats --> and <!-- /formats -->" unless $seen;
    push @$bad, "the table has no rows" if $seen && !@rows;
    return @rows;
}

# libblkid's formats: { "kind name" => { file => 1 } }, and its version.
sub libblkid {
    my ($dir) = @_;
    my (%formats, %vars, %listed);
    for my $kind (qw(superblocks partitions)) {
        my @files = sort glob("$dir/libblkid/src/$kind/*.c");
        die "formats-coverage: no $kind/*.c in $dir/libblkid/src\n" unless @files;
        for my $path (@files) {
            my ($base) = $path =~ m{([^/]+)$};
            my $t = uncommented(slurp($path));
            while ($t =~ /\bstruct\s+blkid_idinfo\s+(\w+)\s*=\s*
                          (\{(?:[^{}"']++|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|(?2))*\})/gx) {
                my ($var, $body) = ($1, $2);
                my @names = $body =~ /\.name\s*=\s*"((?:\\.|[^"\\])*)"/g;
                if (@names != 1) {
                    problem("$kind/$base: idinfo $var has " . scalar(@names) . " string .name, one wanted: its source is not read right");
                    next;
                }
                $formats{"$kind $names[0]"}{"$kind/$base"} = 1;
                $vars{$var} = 1;
            }
            # The tables of probers that libblkid runs, which every
            # idinfo it runs must be found for.
            while ($t =~ /\bidinfos\s*\[\s*\]\s*=\s*\{(.*?)\}\s*;/gs) {
                $listed{"$kind/$base"}{$_} = 1 for $1 =~ /&\s*(\w+)/g;
            }
        }
    }
    for my $table (qw(superblocks/superblocks.c partitions/partitions.c)) {
        if (!$listed{$table}) {
            problem("no idinfos[] table found in $table: its source is not read right");
            next;
        }
        problem("$table runs $_, whose definition was not found") for grep { !$vars{$_} } sort keys %{$listed{$table}};
    }
    my $version;
    if (open(my $f, '<', "$dir/.tarball-version")) { chomp($version = <$f> // ''); }
    if (!$version && open(my $f, '<', "$dir/configure")) {
        while (<$f>) { if (/^PACKAGE_VERSION='([^']+)'/) { $version = $1; last; } }
    }
    return (\%formats, $version);
}

# The formats of idsector/probers.cpp's table.
sub probers {
    my ($path) = @_;
    my $t = uncommented(slurp($path));
    my ($table) = $t =~ /\bPROBERS\s*\[\s*\]\s*=\s*\{(.*?)\n\s*\}\s*;/s;
    if (!defined $table) {
        problem("$path: no PROBERS[] table found");
        return ();
    }
    my @formats = $table =~ /\{\s*"((?:\\.|[^"\\])*)"\s*,/g;
    problem("$path: its PROBERS[] table lists no format") unless @formats;
    return @formats;
}

# Problems of the table in TEXT against libblkid's formats (where given)
# and the probers (where given).
sub check {
    my ($text, $formats, $version, $probers) = @_;
    my @out;
    my @rows = rows($text, \@out);
    if ($formats) {
        my %rowfiles;
        for my $r (grep { $_->{kind} } @rows) {
            $rowfiles{"$r->{kind} $r->{name}"}{$r->{file}} = 1;
        }
        for my $key (sort keys %$formats) {
            my ($kind, $name) = split / /, $key, 2;
            my @files = sort keys %{$formats->{$key}};
            if (!$rowfiles{$key}) {
                push @out, "no row for `$name`, a format libblkid knows ($kind, @files)";
                next;
            }
            for my $file (sort keys %{$rowfiles{$key}}) {
                push @out, "the row of `$name` says it is from $file; libblkid defines it in @files"
                    unless $formats->{$key}{$file};
            }
        }
        my %said;
        for my $r (grep { $_->{kind} } @rows) {
            my $key = "$r->{kind} $r->{name}";
            next if $formats->{$key} || $said{$key}++;
            next if $r->{since} && (!$version || version_cmp($r->{since}, $version) > 0);
            push @out, "line $r->{line}: libblkid" . ($version ? " $version" : '') .
                       " knows no $r->{kind} format `$r->{name}` (a row from another source says \"not in libblkid\")";
        }
    }
    if ($probers) {
        # `dos`: the look's own step into a DOS partition over sector 2
        # (look.cpp), whose start every prober judges.
        my %prober = map { $_ => 1 } @$probers, 'dos';
        for my $p (@$probers) {
            my $named = grep { my $r = $_; $r->{refused} && grep { $_ eq $p } @{$r->{probers}} } @rows;
            push @out, "probers.cpp's `$p` has no row whose verdict is `refused` by it" unless $named;
        }
        for my $r (grep { $_->{refused} } @rows) {
            for my $p (@{$r->{probers}}) {
                push @out, "line $r->{line}: `$r->{name}` is refused by `$p`, which probers.cpp's table does not list (yet)"
                    unless $prober{$p};
            }
        }
    }
    return @out;
}

my $text = slurp($doc_path);
my ($formats, $version) = $src ? libblkid($src) : ();
my @probers = $probers_path ? probers($probers_path) : ();
exit 1 if $fails; # the sources could not be read: nothing to check against

if ($formats) {
    printf STDERR "formats-coverage: libblkid %s lists %d formats (%d superblocks, %d partitions)\n",
        $version // '(version unknown)', scalar(keys %$formats),
        scalar(grep { /^superblocks / } keys %$formats), scalar(grep { /^partitions / } keys %$formats);
}
my @found = check($text, $formats, $version, $probers_path ? \@probers : undef);
problem($_) for @found;
if ($probers_path && grep { /probers\.cpp/ } @found) {
    print STDERR "formats-coverage: probers are being added to idsector/probers.cpp: a row refused by one not",
                 " yet in its table is named above until it lands\n";
}

# Each check proves it can fail: the table without the row of a format
# (one with a single row), and with a row of a format that is nowhere.
my @rows = rows($text, []);
if ($formats) {
    my %count;
    $count{"$_->{kind} $_->{name}"}++ for grep { $_->{kind} } @rows;
    my ($key) = grep { ($count{$_} // 0) == 1 } sort keys %$formats;
    if ($key) {
        my ($kind, $name) = split / /, $key, 2;
        my ($row) = grep { $_->{kind} eq $kind && $_->{name} eq $name } @rows;
        my @lines = split /\n/, $text, -1;
        splice @lines, $row->{line} - 1, 1;
        my @out = check(join("\n", @lines), $formats, $version, undef);
        problem("self-test: the table without the row of `$name` passed") unless grep { /`\Q$name\E`/ } @out;
        my $bogus = $text;
        $bogus =~ s/^(<!-- \/formats -->)/| `no_such_format` | `superblocks\/none.c` | at 0 | yes | nothing | served: nothing verifies; erase it |\n$1/m;
        @out = check($bogus, $formats, $version, undef);
        problem("self-test: a row of a format libblkid does not know passed") unless grep { /`no_such_format`/ } @out;
    }
}
if ($probers_path && @probers) {
    my $bogus = $text;
    $bogus =~ s/^(<!-- \/formats -->)/| `ext4` | not in libblkid | at 0 | yes | nothing | refused: `no_such_prober` |\n$1/m;
    my @out = check($bogus, undef, undef, \@probers);
    problem("self-test: a row refused by a prober that is not in the table passed") unless grep { /`no_such_prober`/ } @out;
    my $without = join "\n", grep { !/\|\s*refused\b[^|]*`\Q$probers[0]\E`/ } split /\n/, $text, -1;
    @out = check($without, undef, undef, \@probers);
    problem("self-test: the table without a refused row for `$probers[0]` passed") unless grep { /`\Q$probers[0]\E`/ } @out;
}
if ($fails) {
    print STDERR "formats-coverage: $fails problem(s) in $doc_path\n";
    exit 1;
}
printf STDERR "formats-coverage: %d rows, all as they should be\n", scalar @rows;
PERL
