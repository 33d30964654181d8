#!/bin/sh
# Boots the virtual appliance, a 32-bit PC, once with a scenario and prints
# its transcript. Usage: vm/run.sh VM SCENARIO OUT [DISK...]
#   VM        the folder of the built appliance (vmlinuz, initramfs.cpio.gz, bios.bin;
#             VM_BIOS names another firmware image, such as VM/seabios.bin)
#   SCENARIO  a shell script run by the guest's init (steps.sh helpers at hand)
#   OUT       a folder for initrd, console.log, qemu.log and transcript.log
#   DISK      qemu -drive options of an IDE disk, in order hda hdb hdc hdd:
#             "file=disk.img,format=raw,index=0" (a comma in a path written
#             twice, as QEMU's options want: see qemu_escape)
# The guest has a Pentium CPU (VM_CPU names another QEMU CPU model),
# VM_MEMORY MiB (default 256), no network and VM_TIMEOUT seconds (default
# 120); when it does not finish, the console log and QEMU's messages are
# shown and the status is 1.
# With VM_SSH_PORT, the guest is one of a fleet: an e1000 on QEMU's user
# network, restricted to the guest, whose port 22 is PORT on 127.0.0.1 and
# which reaches no other address; the emulator then replaces this script
# (stopped by its pid, or at VM_TIMEOUT), and the scenario is expected to
# end in serve (steps.sh), which answers until then.
set -eu
vm=$1 scenario=$2 out=$3
# A path as a QEMU option value: its commas doubled, so none ends the value.
qemu_escape() { printf '%s' "$1" | sed 's/,/,,/g'; }
shift 3
mkdir -p "$out"

# The kernel unpacks concatenated archives: the base, then the scenario
# (compressed too: an uncompressed one would have to start 4-byte aligned).
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$scenario" "$stage/scenario"
(cd "$stage" && echo scenario | cpio --quiet -o -H newc -R 0:0) >"$stage/scenario.cpio"
gzip "$stage/scenario.cpio"
cat "$vm/initramfs.cpio.gz" "$stage/scenario.cpio.gz" >"$out/initrd"

disks=$#
for d in "$@"; do
    set -- "$@" -drive "if=ide,media=disk,$d"
done
shift "$disks"
: >"$out/console.log"
: >"$out/transcript.log"
# Plain emulation of the appliance's CPU class, a Pentium (no CMOV, no
# SSE): the same machine wherever it runs (nested KVM here stops on
# instructions it does not emulate). The firmware's text and the kernel's
# earliest messages go to the console too (sercon-port, earlyprintk), so
# that a boot that stops before the scenario says why.
# boot QEMU-OPTION...: the emulator, under exec where $replace says so.
replace=
boot() {
    $replace timeout "${VM_TIMEOUT:-120}" qemu-system-i386 -machine pc -cpu "${VM_CPU:-pentium}" -accel tcg \
        -m "${VM_MEMORY:-256}" \
        -bios "${VM_BIOS:-$vm/bios.bin}" -fw_cfg name=etc/sercon-port,string=0x3f8 \
        -kernel "$vm/vmlinuz" -initrd "$out/initrd" \
        -append "console=ttyS0 earlyprintk=serial,ttyS0 panic=-1 disks=$disks quiet" \
        -display none -monitor none -no-reboot \
        -chardev "file,id=console,path=$(qemu_escape "$out/console.log")" -serial chardev:console \
        -chardev "file,id=transcript,path=$(qemu_escape "$out/transcript.log")" \
        -serial chardev:transcript \
        "$@" 2>"$out/qemu.log"
}
if [ -n "${VM_SSH_PORT:-}" ]; then
    case $VM_SSH_PORT in *[!0-9]* | '') echo "vm/run: VM_SSH_PORT must be a port number" >&2; exit 2 ;; esac
    trap - EXIT
    rm -rf "$stage"
    # The caller's pid becomes timeout's, which passes a signal on.
    replace=exec
    boot -nic "user,model=e1000,restrict=on,hostfwd=tcp:127.0.0.1:$VM_SSH_PORT-:22" "$@"
fi
boot -nic none "$@" || true

cat "$out/transcript.log"
if ! grep -q '^@@ end' "$out/transcript.log"; then
    echo "vm/run: the appliance did not finish its scenario; its console:" >&2
    cat "$out/console.log" "$out/qemu.log" >&2
    exit 1
fi
