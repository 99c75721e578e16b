#!/usr/bin/env bash
# Reports figures, asserts nothing: the driver images' sizes; the bytes the pop-up menu sends to a
# serial terminal per action against the fewest bytes its changes need (in the simulated
# firmware, and on OVMF IA32 under QEMU when the IA32 images are built); the instructions the
# driver's entry point executes (callgrind, repeatable) for a resident start and for a menu run
# that shows the sample platform's menu and is left with Esc, in the simulated firmware; and the
# instructions of each step of the menu and the setup page, and of each call of the adapter's
# boot manager, at 10, 100 and 1000 boot options, their own and the firmware's, with their
# growth; on OVMF (QEMU installed, the images built): the seconds of the page, the save, the menu
# and the firmware's own screens at 10, 100 and 1000 boot options with a profile by module, and
# the boot time with the driver and the adapter as Driver#### entries against the same store
# without them.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOTMENU_SANITIZE=OFF >/dev/null
cmake --build build/bench --target bootmenu-sim menu-bytes step-counts BootMenu >/dev/null
for arch in ia32 x64 aa64; do
  [ -f build/$arch/BootMenu.efi ] && echo "image: build/$arch/BootMenu.efi $(stat -c %s build/$arch/BootMenu.efi) bytes"
done

echo "bytes per pop-up menu action (serial terminal, VT-UTF8):"
firmware=()
if [ -f build/ia32/BootMenu.efi ] && [ -f build/ia32/RigPlatform.efi ] && command -v qemu-system-i386 >/dev/null; then
  firmware=(--firmware)
fi
/usr/bin/python3 scripts/menu-bytes.py --tool build/bench/menu-bytes "${firmware[@]}"

if [ ${#firmware[@]} -gt 0 ]; then
  echo "the platform side on OVMF IA32 at 10, 100 and 1000 boot options, beside the firmware's own screens:"
  (cd rig && /usr/bin/python3 bench_firmware.py pages)
  arches=ia32
  if [ -f build/x64/BootMenu.efi ] && [ -f build/x64/RigRunner.efi ] && command -v qemu-system-x86_64 >/dev/null; then
    arches=ia32,x64
  fi
  (cd rig && /usr/bin/python3 bench_firmware.py boot --arches $arches)
fi

if ! command -v valgrind >/dev/null; then
  echo "bench: valgrind is not installed: no instruction counts"
  exit 0
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$out/cg.%p" --toggle-collect='_ModuleEntryPoint' \
  build/bench/bootmenu-sim --keys esc --screen >/dev/null 2>"$out/log"
# Both image starts of the run are counted, with the simulated services they call.
menu_and_resident=$(grep -h '^summary:' "$out"/cg.* | awk '{s+=$2} END {print s}')
echo "driver instructions, resident start + menu run to Esc: $menu_and_resident"
echo "instructions per step, then per adapter call (callgrind; driver, adapter: the image's own code; firmware: the services it calls):"
/usr/bin/python3 scripts/step-counts.py --tool build/bench/step-counts
