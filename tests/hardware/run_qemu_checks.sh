#!/usr/bin/env bash
# Boots Debian's kernel in an emulated PC (QEMU, plain emulation) with the
# parallel port drivers and the guest check program, and judges the run by
# the guest's verdict on the serial console and by the bytes that reached the
# emulated port's output file on this host.
#
#   run_qemu_checks.sh GUEST_PROGRAM INIT_SCRIPT WORK_DIR
#
# WORK_DIR keeps the downloaded packages and the files taken out of them, so
# only the first run downloads. Exits 0 when everything passed, 1 on any
# failure, 77 (skipped) only when this host cannot run QEMU at all.
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 GUEST_PROGRAM INIT_SCRIPT WORK_DIR" >&2
  exit 1
fi
guest=$1
init=$2
work=$3
time_limit=150 # seconds for the whole emulated run
modules=(parport parport_pc ppdev) # in load order

fail() {
  echo "FAIL: $*"
  exit 1
}
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo -n)

# install_packages PKG...: apt-get installs them; quietly fails when it cannot.
install_packages() {
  command -v apt-get >/dev/null || return 1
  echo "Installing $* ..."
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "$@" \
    >"$work/apt-install.log" 2>&1 || { tail -n 5 "$work/apt-install.log"; return 1; }
}

mkdir -p "$work" || fail "cannot create $work"
started=$(now)

# --- QEMU itself: the only reason to skip ---------------------------------
if ! command -v qemu-system-x86_64 >/dev/null; then
  install_packages qemu-system-x86 || true
fi
if ! command -v qemu-system-x86_64 >/dev/null || ! qemu-system-x86_64 -version >/dev/null 2>&1; then
  echo "SKIP: this host cannot run qemu-system-x86_64 (not installed and not installable: apt-get install" \
    "qemu-system-x86), so the port code cannot be tried against the kernel's drivers here."
  exit 77
fi
for tool in cpio dpkg-deb; do
  if ! command -v "$tool" >/dev/null; then
    install_packages "$tool" || true
    command -v "$tool" >/dev/null || fail "$tool is needed to build the guest's file system (apt-get install $tool)"
  fi
done
[ -x "$guest" ] || fail "the guest check program $guest is missing; build the target guest_checks"

# --- Debian's kernel and busybox, downloaded once ----------------------------
debs=$work/debs
mkdir -p "$debs"

# The kernel package that linux-image-amd64 names in this machine's apt
# sources, e.g. linux-image-6.1.0-58-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
kernel=$(kernel_package)
if [ -z "$kernel" ] && ! ls "$debs"/linux-image-*-amd64_*.deb >/dev/null 2>&1; then
  echo "apt knows no linux-image-amd64 yet; updating its package lists ..."
  "${as_root[@]}" apt-get update -qq >"$work/apt-update.log" 2>&1 || tail -n 5 "$work/apt-update.log"
  kernel=$(kernel_package)
fi
if [ -z "$kernel" ]; then
  # No package lists: the newest kernel package in the cache will do.
  cached=$(ls "$debs"/linux-image-*-amd64_*.deb 2>/dev/null | sort -V | tail -n 1)
  [ -n "$cached" ] || fail "cannot tell which kernel package linux-image-amd64 names (apt-cache depends)"
  kernel=$(basename "${cached%%_*}")
fi

wanted=()
ls "$debs/${kernel}"_*.deb >/dev/null 2>&1 || wanted+=("$kernel")
ls "$debs"/busybox-static_*.deb >/dev/null 2>&1 || wanted+=(busybox-static)
if [ ${#wanted[@]} -gt 0 ]; then
  echo "Downloading ${wanted[*]} ..."
  download=$(mktemp -d "$work/download.XXXXXX")
  if ! (cd "$download" && apt-get download -q "${wanted[@]}") >"$work/apt-download.log" 2>&1; then
    tail -n 5 "$work/apt-download.log"
    rm -rf "$download"
    fail "apt-get download ${wanted[*]} failed"
  fi
  mv "$download"/*.deb "$debs"/ && rm -rf "$download"
fi
kernel_deb=$(ls "$debs/${kernel}"_*.deb | sort -V | tail -n 1)
busybox_deb=$(ls "$debs"/busybox-static_*.deb | sort -V | tail -n 1)

# --- The kernel, the three modules and busybox, taken out once ----------------
parts=$work/parts/$(basename "$kernel_deb" .deb)
if [ ! -f "$parts/done" ]; then
  echo "Unpacking $(basename "$kernel_deb") and $(basename "$busybox_deb") ..."
  rm -rf "$parts" "$work/unpack"
  mkdir -p "$parts" "$work/unpack/kernel" "$work/unpack/busybox"
  dpkg-deb -x "$kernel_deb" "$work/unpack/kernel" || fail "dpkg-deb -x $kernel_deb failed"
  dpkg-deb -x "$busybox_deb" "$work/unpack/busybox" || fail "dpkg-deb -x $busybox_deb failed"
  vmlinuz=$(ls "$work"/unpack/kernel/boot/vmlinuz-* 2>/dev/null | head -n 1)
  [ -n "$vmlinuz" ] || fail "no boot/vmlinuz-* in $kernel_deb"
  cp "$vmlinuz" "$parts/vmlinuz"
  cp "$work/unpack/busybox/bin/busybox" "$parts/busybox" || fail "no bin/busybox in $busybox_deb"
  for module in "${modules[@]}"; do
    found=$(find "$work/unpack/kernel" -path '*/kernel/*' \( -name "$module.ko" -o -name "$module.ko.xz" \
      -o -name "$module.ko.zst" -o -name "$module.ko.gz" \) | head -n 1)
    [ -n "$found" ] || fail "the kernel package has no module $module"
    # The guest's insmod takes plain modules only.
    case $found in
      *.xz) xz -dc "$found" >"$parts/$module.ko" ;;
      *.zst) zstd -qdc "$found" >"$parts/$module.ko" ;;
      *.gz) gzip -dc "$found" >"$parts/$module.ko" ;;
      *) cp "$found" "$parts/$module.ko" ;;
    esac || fail "cannot decompress $found"
  done
  rm -rf "$work/unpack"
  touch "$parts/done"
fi

# Each module may need only modules loaded before it.
loaded=()
for module in "${modules[@]}"; do
  depends=$(tr '\0' '\n' <"$parts/$module.ko" | sed -n 's/^depends=//p' | head -n 1)
  for need in ${depends//,/ }; do
    case " ${loaded[*]} " in
      *" $need "*) ;;
      *) fail "module $module needs $need, which is not loaded before it" ;;
    esac
  done
  loaded+=("$module")
done

# --- The guest's file system ---------------------------------------------------
root=$work/initramfs
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,lib/modules}
cp "$parts/busybox" "$root/bin/busybox"
cp "$guest" "$root/bin/guest_checks"
cp "$init" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox" "$root/bin/guest_checks"
for module in "${modules[@]}"; do
  cp "$parts/$module.ko" "$root/lib/modules/"
done
printf '%s\n' "${modules[@]}" >"$root/lib/modules/load-order"
(cd "$root" && find . -print0 | cpio --null -o -H newc -R 0:0 --quiet) >"$work/initramfs.cpio" ||
  fail "cannot build the initramfs"
echo "Prepared in $(since "$started") s: $(basename "$kernel_deb"), initramfs $(du -k "$work/initramfs.cpio" | cut -f1) KiB"

# --- The run ---------------------------------------------------------------------
console=$work/console.log
lpt=$work/lpt1.out
rm -f "$console" "$lpt"
: >"$lpt"
booted=$(now)
timeout -k 5 "$time_limit" qemu-system-x86_64 \
  -nodefaults -no-user-config -accel tcg -machine pc -m 256M -smp 1 \
  -display none -no-reboot \
  -kernel "$parts/vmlinuz" -initrd "$work/initramfs.cpio" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3 rdinit=/init" \
  -serial "file:$console" \
  -parallel "file:$lpt" </dev/null
qemu_status=$?
echo "QEMU ran $(since "$booted") s (exit status $qemu_status); the whole test $(since "$started") s"
echo "---- guest console"
tr -d '\r' <"$console" 2>/dev/null
echo "---- end of guest console"

[ "$qemu_status" -ne 124 ] && [ "$qemu_status" -ne 137 ] ||
  fail "the emulated PC did not power off within $time_limit s"
[ "$qemu_status" -eq 0 ] || fail "qemu-system-x86_64 failed (exit status $qemu_status)"
verdict=$(tr -d '\r' <"$console" | sed -n 's/^TENSIOGRAF-GUEST: \(PASS\|FAIL\)\b.*/\1/p' | tail -n 1)
case $verdict in
  PASS) ;;
  FAIL) fail "checks failed inside the guest (lines marked FAIL above)" ;;
  *) fail "the guest gave no verdict (see its console above)" ;;
esac

# The strobed bytes must be the last ones the emulated port wrote out.
expected=$(tr -d '\r' <"$console" | sed -n 's/^TENSIOGRAF-GUEST: STROBED //p' | tail -n 1)
[ -n "$expected" ] || fail "the guest listed no strobed bytes"
count=$(wc -w <<<"$expected")
arrived=$(od -An -v -tx1 "$lpt" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
echo "The port's output file holds $(stat -c %s "$lpt") bytes: ${arrived:-(none)}"
tail_bytes=$(tail -c "$count" "$lpt" | od -An -v -tx1 | tr -s ' \n' ' ' | sed 's/^ //; s/ $//')
[ "$tail_bytes" = "$expected" ] ||
  fail "strobed bytes \"$expected\" did not arrive in the port's output file (its last bytes: \"$tail_bytes\")"
echo "PASS: the guest's checks passed and the strobed bytes ($expected) arrived on the host"
exit 0
