#!/usr/bin/env bash
# Installs the boot menu from Linux on a machine booted with UEFI (as root), as install.nsh does
# from the firmware's shell:
#   - copies BootMenu.efi, BootMenuAdapter.efi and BootMenuLauncher.efi to \EFI\BootMenu\ on the
#     EFI system partition;
#   - Driver#### for the driver and then the adapter, appended to DriverOrder, and a Boot#### for
#     the launcher, kept out of BootOrder (efibootmgr; BootOrder is put back should it change);
#   - the Key#### that binds the key to the launcher (the CRC32 of its Boot####) and the adapter's
#     records of these options under its vendor GUID ed12a0b2-bd20-4536-a014-9b57e4e4e6dd,
#     written through efivarfs (each file: the 4-byte attributes, then the data).
# Each option takes the lowest free number. --uninstall removes all of it; BootOrder stays as it is.
#
# Usage: install-linux.sh [--uninstall] [--dry-run] [--key F1..F12] [--arch ia32|x64|aa64]
#                         [--esp DIR] [--efivars DIR] [--disk DISK --part N] [--images DIR]
#   --esp DIR      the mounted EFI system partition (default: the vfat file system at /boot/efi,
#                  /efi or /boot)
#   --efivars DIR  the UEFI variables (default /sys/firmware/efi/efivars); another folder stands
#                  for them in a test (efibootmgr writes there too, through EFIVARFS_PATH)
#   --disk, --part the disk holding the ESP and its partition number (default: those of the ESP's
#                  mount); a disk image file instead of a device makes the script write the
#                  Driver####/Boot#### options itself, in the bytes efibootmgr writes (GPT only)
#   --images DIR   the folder with the three images (default: the release folder's ARCH/)
#   --dry-run      prints what would be copied and written (the install is made on a copy of
#                  the variables), changes nothing
set -euo pipefail

GLOBAL=8be4df61-93ca-11d2-aa0d-00e098032b8c
ADAPTER=ed12a0b2-bd20-4536-a014-9b57e4e4e6dd
FOLDER='\EFI\BootMenu'
IMAGES=(BootMenu.efi BootMenuAdapter.efi BootMenuLauncher.efi)

die() { echo "install-linux.sh: $*" >&2; exit 1; }

uninstall=0 dry_run=0 key=F12 arch="" esp="" efivars=/sys/firmware/efi/efivars disk="" part="" images=""
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) uninstall=1; shift ;;
    --dry-run) dry_run=1; shift ;;
    --key|--arch|--esp|--efivars|--disk|--part|--images)
      [ $# -ge 2 ] || die "$1 needs a value"
      declare "${1#--}=$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument $1 (--help lists them)" ;;
  esac
done

# --- checks ---------------------------------------------------------------------------------
[ -d "$efivars" ] || die "no UEFI variables at $efivars: this machine was not booted with UEFI (--efivars DIR names another folder)"
if [ -z "$esp" ]; then
  for candidate in /boot/efi /efi /boot; do
    if [ "$(findmnt -n -o FSTYPE --mountpoint "$candidate" 2>/dev/null)" = vfat ]; then esp=$candidate; break; fi
  done
  [ -n "$esp" ] || die "cannot find the EFI system partition (a vfat file system at /boot/efi, /efi or /boot); --esp DIR names it"
fi
[ -d "$esp" ] || die "the EFI system partition $esp is not a folder"
case "$key" in
  F[1-9]|F1[0-2]|f[1-9]|f1[0-2]) scan=$(( 0x0B + ${key:1} - 1 )) ;;
  *) die "--key: one of F1 to F12, not $key" ;;
esac
if [ -z "$arch" ]; then
  case "$(uname -m)" in
    aarch64) arch=aa64 ;;
    x86_64|i?86) arch=$([ "$(cat /sys/firmware/efi/fw_platform_size 2>/dev/null)" = 32 ] && echo ia32 || echo x64) ;;
    *) die "unknown machine $(uname -m); --arch names the firmware's" ;;
  esac
fi
images=${images:-$(dirname "$0")/$arch}

# --- bytes ----------------------------------------------------------------------------------
# Values are hex strings; variables are efivarfs files named NAME-GUID.
hex_of_file() { od -An -tx1 -v "$1" | tr -d ' \n'; }
write_hex() { printf '%b' "$(sed 's/../\\x&/g' <<<"$1")"; }
le() { local v; v=$(printf "%0$(( $2 * 2 ))x" "$1"); local out=""; for (( i=${#v}-2; i>=0; i-=2 )); do out+=${v:$i:2}; done; echo "$out"; }
ucs2() { local s=$1 out=""; for (( i=0; i<${#s}; i++ )); do out+=$(printf '%02x00' "'${s:$i:1}"); done; echo "${out}0000"; }
var_file() { echo "$efivars/$1-$2"; }
var_data() { local f; f=$(var_file "$1" "$2"); [ -f "$f" ] || return 1; hex_of_file "$f" | cut -c9-; }
staged=$(mktemp); trap 'rm -f "$staged"' EXIT
set_var() {  # NAME GUID HEX: attributes non-volatile, boot-service and runtime access
  local f; f=$(var_file "$1" "$2")
  [ -e "$f" ] && { chattr -i "$f" 2>/dev/null || true; }
  # efivarfs takes a variable in one write: staged outside it, then copied whole.
  write_hex "07000000$3" > "$staged" && cat "$staged" > "$f"
}
del_var() { local f; f=$(var_file "$1" "$2"); [ -e "$f" ] || return 0; chattr -i "$f" 2>/dev/null || true; rm -f "$f"; }
crc32() { write_hex "$1" | gzip -c | tail -c8 | head -c4 | od -An -tx1 | tr -d ' \n'; }  # little-endian
u16_list() { local hex=$1 out=(); for (( i=0; i<${#hex}; i+=4 )); do out+=("$(printf '%04X' $(( 0x${hex:$i+2:2}${hex:$i:2} )))"); done; echo "${out[*]}"; }
u16_hex() { local out=""; for n in "$@"; do out+=$(le $(( 0x$n )) 2); done; echo "$out"; }
free_number() {  # PREFIX [TAKEN]: the lowest #### without a PREFIX#### variable
  for (( n=0; n<=0xFFFF; n++ )); do
    local name; name=$(printf '%s%04X' "$1" "$n")
    [ "$name" != "$1${2:-}" ] && [ ! -e "$(var_file "$name" $GLOBAL)" ] && { printf '%04X' "$n"; return; }
  done
  die "no free $1#### number"
}

# The hard drive node of partition $part of a GPT disk image: what efibootmgr puts first.
hard_drive_node() {
  local head entries count size entry first last
  head=$(dd if="$disk" bs=512 skip=1 count=1 status=none | od -An -tx1 -v | tr -d ' \n')
  [ "${head:0:16}" = 4546492050415254 ] || die "$disk: no GPT (the script writes options itself only for GPT disks)"
  entries=$(( 0x$(le_to_be "${head:144:16}") )); count=$(( 0x$(le_to_be "${head:160:8}") )); size=$(( 0x$(le_to_be "${head:168:8}") ))
  (( part >= 1 && part <= count )) || die "$disk has no partition $part"
  entry=$(dd if="$disk" bs=1 skip=$(( entries * 512 + (part - 1) * size )) count=48 status=none | od -An -tx1 -v | tr -d ' \n')
  first=$(( 0x$(le_to_be "${entry:64:16}") )); last=$(( 0x$(le_to_be "${entry:80:16}") ))
  echo "04012a00$(le "$part" 4)$(le "$first" 8)$(le $(( last - first + 1 )) 8)${entry:32:32}0202"
}
le_to_be() { local v=$1 out=""; for (( i=${#v}-2; i>=0; i-=2 )); do out+=${v:$i:2}; done; echo "$out"; }

load_option() {  # DESCRIPTION FILE: an active load option, path from the partition on
  local path file
  file=$(ucs2 "$FOLDER\\$2")
  path="$(hard_drive_node)0404$(le $(( 4 + ${#file} / 2 )) 2)${file}7fff0400"
  echo "01000000$(le $(( ${#path} / 2 )) 2)$(ucs2 "$1")$path"
}

# efibootmgr works on a disk device; for a disk image the script writes the same bytes itself.
use_efibootmgr() { [ -b "$disk" ]; }
efibootmgr_() { EFIVARFS_PATH="$efivars/" efibootmgr -q "$@" >/dev/null; }

write_option() {  # driver|boot NUMBER DESCRIPTION FILE, kept out of the order
  if use_efibootmgr; then
    efibootmgr_ $([ "$1" = driver ] && echo -r) -C -b "$2" -d "$disk" -p "$part" -l "$FOLDER\\$4" -L "$3"
  else
    set_var "$([ "$1" = driver ] && echo Driver || echo Boot)$2" $GLOBAL "$(load_option "$3" "$4")"
  fi
}

set_order() {  # NAME NUMBERS...: the order, deleted when empty
  local name=$1; shift
  if [ $# -eq 0 ]; then del_var "$name" $GLOBAL; else set_var "$name" $GLOBAL "$(u16_hex "$@")"; fi
}

find_disk() {
  [ -n "$disk" ] && { [ -n "$part" ] || die "--disk needs --part"; return; }
  local source name
  source=$(findmnt -n -o SOURCE --mountpoint "$esp" 2>/dev/null) || true
  [ -b "$source" ] || die "$esp is not the mount of a partition; --disk DISK --part N name the ESP's"
  name=$(basename "$(readlink -f "$source")")
  part=$(cat "/sys/class/block/$name/partition")
  disk=/dev/$(basename "$(readlink -f "/sys/class/block/$name/..")")
}

# --- uninstall --------------------------------------------------------------------------------
do_uninstall() {
  local drivers boot hotkey found=0
  if drivers=$(var_data InstalledDriverOptions $ADAPTER); then
    found=1
    local order; order=$(var_data DriverOrder $GLOBAL || true)
    local kept=() n
    for n in $(u16_list "$order"); do [[ " $(u16_list "$drivers") " == *" $n "* ]] || kept+=("$n"); done
    for n in $(u16_list "$drivers"); do del_var "Driver$n" $GLOBAL; done
    [ "$(u16_list "$order")" = "${kept[*]}" ] || set_order DriverOrder "${kept[@]}"
  fi
  if boot=$(var_data LauncherBootOption $ADAPTER); then
    found=1
    boot=$(u16_list "$boot")
    del_var "Boot$boot" $GLOBAL
    local order kept=() n; order=$(var_data BootOrder $GLOBAL || true)
    for n in $(u16_list "$order"); do [ "$n" = "$boot" ] || kept+=("$n"); done
    [ "$(u16_list "$order")" = "${kept[*]}" ] || set_order BootOrder "${kept[@]}"
  fi
  if hotkey=$(var_data LauncherHotKey $ADAPTER); then
    found=1
    del_var "Key$(u16_list "${hotkey:0:4}")" $GLOBAL
  fi
  local f
  for f in "$efivars"/*-$ADAPTER; do [ -e "$f" ] && { found=1; chattr -i "$f" 2>/dev/null || true; rm -f "$f"; }; done
  return $(( found ? 0 : 1 ))
}

# --- install ----------------------------------------------------------------------------------
do_install() {
  do_uninstall || true  # a previous install goes first
  local driver adapter boot keyopt order
  driver=$(free_number Driver); adapter=$(free_number Driver "$driver")
  boot=$(free_number Boot); keyopt=$(free_number Key)
  order=$(var_data BootOrder $GLOBAL || true)
  # The records first: an install that fails on the way is undone by the uninstall they guide.
  set_var InstalledDriverOptions $ADAPTER "$(u16_hex "$driver" "$adapter")"
  set_var LauncherBootOption $ADAPTER "$(u16_hex "$boot")"
  set_var LauncherHotKey $ADAPTER "$(u16_hex "$keyopt")00000040$(le "$scan" 2)0000"
  write_option driver "$driver" "Boot Menu" BootMenu.efi
  write_option driver "$adapter" "Boot Menu Adapter" BootMenuAdapter.efi
  set_order DriverOrder $(u16_list "$(var_data DriverOrder $GLOBAL || true)") "$driver" "$adapter"
  write_option boot "$boot" "Boot Menu" BootMenuLauncher.efi
  [ "$(var_data BootOrder $GLOBAL || true)" = "$order" ] || set_order BootOrder $(u16_list "$order")
  local data; data=$(var_data "Boot$boot" $GLOBAL) || die "efibootmgr wrote no Boot$boot"
  set_var "Key$keyopt" $GLOBAL "00000040$(crc32 "$data")$(u16_hex "$boot")$(le "$scan" 2)0000"
  echo "installed Driver$driver Driver$adapter Boot$boot Key$keyopt; $key during the boot countdown opens the menu"
}

copy_images() {
  local name
  for name in "${IMAGES[@]}"; do [ -f "$images/$name" ] || die "no $images/$name (--images DIR names the folder)"; done
  mkdir -p "$esp/EFI/BootMenu"
  for name in "${IMAGES[@]}"; do cp "$images/$name" "$esp/EFI/BootMenu/$name"; done
}

if [ $uninstall = 0 ]; then find_disk; fi
if [ $dry_run = 1 ]; then
  copy=$(mktemp -d); trap 'rm -rf "$copy" "$staged"' EXIT
  cp -a "$efivars/." "$copy/" 2>/dev/null || true
  real=$efivars; efivars=$copy
  if [ $uninstall = 1 ]; then
    do_uninstall || echo "nothing to uninstall"
    echo "would remove $esp/EFI/BootMenu"
  else
    for name in "${IMAGES[@]}"; do echo "would copy $images/$name to $esp/EFI/BootMenu/$name"; done
    do_install >/dev/null
  fi
  for f in "$real"/* "$copy"/*; do basename "$f"; done | sort -u | while read -r name; do
    [ -e "$real/$name" ] && before=$(hex_of_file "$real/$name") || before=""
    [ -e "$copy/$name" ] && after=$(hex_of_file "$copy/$name") || after=""
    [ "$before" = "$after" ] && continue
    if [ -z "$after" ]; then echo "would delete $name"; else echo "would write $name = ${after:0:8} ${after:8}"; fi
  done
elif [ $uninstall = 1 ]; then
  if do_uninstall; then echo "uninstalled"; else echo "nothing to uninstall"; fi
  rm -rf "$esp/EFI/BootMenu"
else
  copy_images
  do_install
fi
