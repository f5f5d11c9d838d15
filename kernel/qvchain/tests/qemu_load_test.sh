#!/bin/sh
# Boots Debian's kernel of the headers' version under QEMU (no KVM needed)
# with a busybox initramfs that loads the hook module and qvchain, runs
# qemu_guest_checks.sh and powers off; passes when every check passed and
# the kernel logged no warning or oops. Exits 77 (skipped) only where QEMU,
# busybox or the kernel image cannot be had.
#
# usage: qemu_load_test.sh <qvc_hooks.ko> <qvchain.ko> <kernel version> <cache dir>
set -eu

hooks_ko=$1
qvchain_ko=$2
version=$3
cache=$4
here=$(cd "$(dirname "$0")" && pwd)

skip() {
	echo "SKIPPED: $*"
	exit 77
}

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (qemu-system-x86)"
command -v cpio >/dev/null || skip "cpio is not installed"
busybox=$(command -v busybox || true)
# The initramfs holds no libraries: busybox must be the static build.
if [ -z "$busybox" ] || ldd "$busybox" >/dev/null 2>&1; then
	skip "no statically linked busybox (busybox-static)"
fi

# The module information lists a type for the plain parameters only.
modinfo=$(command -v modinfo || echo /sbin/modinfo)
parmtypes=$("$modinfo" -F parmtype "$qvchain_ko" | sort | tr '\n' ' ')
if [ "$parmtypes" != "boost:uint boost_sample_time:uint boost_tl:uint chain_on:uint " ]; then
	echo "FAIL parameter types: $parmtypes"
	exit 1
fi
# Its one export, for kernel code that knows the display's frame rate.
if ! nm "$qvchain_ko" | grep -q ' __ksymtab_zorl_update_frame_time$'; then
	echo "FAIL zorl_update_frame_time is not exported"
	exit 1
fi

mkdir -p "$cache"
kernel=$cache/vmlinuz-$version
if [ ! -f "$kernel" ]; then
	download=$(mktemp -d)
	trap 'rm -rf "$download"' EXIT
	(cd "$download" && apt-get download -q "linux-image-$version" >/dev/null 2>&1) ||
		skip "cannot download linux-image-$version"
	dpkg-deb --fsys-tarfile "$download"/linux-image-*.deb |
		tar -x -C "$download" "./boot/vmlinuz-$version"
	mv "$download/boot/vmlinuz-$version" "$kernel"
fi

root=$(mktemp -d)
trap 'rm -rf "$root" ${download:-}' EXIT
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev"
cp "$busybox" "$root/bin/busybox"
cp "$hooks_ko" "$qvchain_ko" "$root/"
cp "$here/qemu_guest_checks.sh" "$root/checks.sh"
cat > "$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
sh /checks.sh
poweroff -f
INIT
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) > "$root.cpio.gz"

output=$(timeout 90 qemu-system-x86_64 -accel tcg -m 512 -smp 1 -nographic \
	-no-reboot -kernel "$kernel" -initrd "$root.cpio.gz" \
	-append "console=ttyS0 panic=-1 quiet" 2>&1 | tr -d '\r') || true
rm -f "$root.cpio.gz"

status=0
echo "$output" | grep -q "^=== checks done" || { echo "FAIL: the guest did not finish its checks"; status=1; }
echo "$output" | grep -q "^FAIL" && status=1
log=$(echo "$output" | sed -n '/^=== kernel log/,/^=== checks done/p')
if echo "$log" | grep -Eq "WARNING:|Oops|BUG:|Call Trace|general protection"; then
	echo "FAIL: the kernel logged a warning or an oops"
	status=1
fi
echo "$output" | grep -E "^(PASS|FAIL)"
[ $status -eq 0 ] || echo "$output"
exit $status
