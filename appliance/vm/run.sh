#!/bin/sh
# Boots the virtual appliance, a 32-bit PC, once with a scenario and prints
# its transcript. Usage: vm/run.sh VM SCENARIO OUT [DISK...]
#   VM        the folder of the built appliance (vmlinuz, initramfs.cpio.gz, bios.bin;
#             VM_BIOS names another firmware image, such as VM/seabios.bin)
#   SCENARIO  a shell script run by the guest's init (steps.sh helpers at hand)
#   OUT       a folder for initrd, console.log, qemu.log and transcript.log
#   DISK      qemu -drive options of an IDE disk, in order hda hdb hdc hdd:
#             "file=disk.img,format=raw,index=0" (a comma in a path written
#             twice, as QEMU's options want: see qemu_escape); index 2C+U is
#             channel C's master (U 0) or slave (U 1). "serial=TEXT" among
#             them gives the drive that serial number (QEMU's own is
#             QM000NN, by the order the drives are made).
# With VM_KERNEL=ide it boots VM/vmlinuz-ide, the kernel with the
# appliance's own disk driver (legacy IDE) in place of libata, on a PC
# with the appliance's four IDE channels: PIIX's two, and two ISA ones at
# the legacy ports that Linux's ide-generic probes (0x1e8, control 0x3ee,
# IRQ 11; 0x168, 0x36e, IRQ 10): indexes 4 to 7 are hde hdf hdg hdh, and
# the disks the kernel's own hda (3:0), hdc (22:0), hde (33:0), hdg (34:0).
# Where there is no such kernel, VM/vmlinuz-ide.missing says why, and so
# does this script, with status 77.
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

kernel=$vm/vmlinuz channels=2 options=
case ${VM_KERNEL:-} in
    '') ;;
    ide)
        if [ ! -f "$vm/vmlinuz-ide" ]; then
            echo "vm/run: no IDE kernel: $(cat "$vm/vmlinuz-ide.missing" 2>/dev/null)" >&2
            exit 77
        fi
        kernel=$vm/vmlinuz-ide channels=4 options=" ide_generic.probe_mask=0xc" ;;
    *) echo "vm/run: VM_KERNEL is ide or empty" >&2; exit 2 ;;
esac

# The kernel unpacks concatenated archives: the base, then the scenario
# (compressed too: an uncompressed one would have to start 4-byte aligned).
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cp "$scenario" "$stage/scenario"
(cd "$stage" && echo scenario | cpio --quiet -o -H newc -R 0:0) >"$stage/scenario.cpio"
gzip "$stage/scenario.cpio"
cat "$vm/initramfs.cpio.gz" "$stage/scenario.cpio.gz" >"$out/initrd"

# The disks: on PIIX's channels as QEMU's PC makes them; the drives on
# the ISA channels, or with a serial number, as devices of their own.
disks=$#
n=0
for d in "$@"; do
    index=$(printf '%s\n' "$d" | sed -n 's/\(^\|.*,\)index=\([0-9]*\)\(,.*\|\)$/\2/p')
    serial=$(printf '%s\n' "$d" | sed -n 's/\(^\|.*,\)serial=\([^,]*\)\(,.*\|\)$/\2/p')
    channel=$((${index:-0} / 2)) unit=$((${index:-0} % 2))
    if [ "$channel" -ge "$channels" ]; then
        echo "vm/run: no IDE channel for index $index with this kernel" >&2
        exit 2
    fi
    if [ "$channel" -lt 2 ] && [ -z "$serial" ]; then
        set -- "$@" -drive "if=ide,media=disk,$d"
    else
        bus=ide.$channel
        [ "$channel" -lt 2 ] || bus=ide$channel.0
        d=$(printf '%s\n' "$d" | sed -e 's/^\(.*\),index=[0-9]*\(,\|$\)/\1\2/' -e 's/^index=[0-9]*,//' \
                                    -e 's/^\(.*\),serial=[^,]*\(,\|$\)/\1\2/' -e 's/^serial=[^,]*,//')
        set -- "$@" -drive "if=none,id=disk$n,media=disk,$d" \
            -device "ide-hd,drive=disk$n,bus=$bus,unit=$unit${serial:+,serial=$serial}"
    fi
    n=$((n + 1))
done
shift "$disks"
if [ "$channels" = 4 ]; then
    set -- -device isa-ide,id=ide2,iobase=0x1e8,iobase2=0x3ee,irq=11 \
           -device isa-ide,id=ide3,iobase=0x168,iobase2=0x36e,irq=10 "$@"
fi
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
        -kernel "$kernel" -initrd "$out/initrd" \
        -append "console=ttyS0 earlyprintk=serial,ttyS0 panic=-1 disks=$disks quiet$options" \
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
