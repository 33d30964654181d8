# Helpers for scenarios on the virtual appliance.

# step NAME COMMAND...: runs COMMAND and shows what it printed, then one line
# the host reads back exactly: "== NAME status=N out=HEX err=HEX".
step() {
    name=$1
    shift
    echo "== $name: $*"
    "$@" >/tmp/out 2>/tmp/err
    rc=$?
    cat /tmp/out /tmp/err
    echo "== $name status=$rc out=$(hex /tmp/out) err=$(hex /tmp/err)"
}

hex() { od -An -tx1 -v "$1" | tr -d ' \n'; }

# sector DEVICE: the id info sector's bytes from 1040 to 1103.
sector() { od -A d -t x1 -v -j 1040 -N 64 "$1"; }

# show COMMAND...: runs COMMAND as at a prompt, with its exit status.
show() {
    echo "# $*"
    "$@"
    echo "(exit $?)"
}
