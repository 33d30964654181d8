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

# serve: the appliance as one of a fleet (vm/run.sh with VM_SSH_PORT): its
# network up at QEMU's guest address, pseudo-terminals for a login, and the
# SSH server (keys alone; its log here, as it has no syslog) until the
# emulator is stopped. Root's authorized keys come from the scenario.
serve() {
    ifconfig lo 127.0.0.1 up
    ifconfig eth0 10.0.2.15 netmask 255.255.255.0 up
    mkdir -p /dev/pts
    mount -t devpts devpts /dev/pts
    echo "@@ serving"
    dropbear -F -p 22 -r /etc/dropbear/dropbear_ed25519_host_key
}
