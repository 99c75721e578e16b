#!/usr/bin/env bash
# The end-to-end tests on real firmware, with the reference platform: OVMF IA32, OVMF X64 and
# AAVMF (AArch64) under QEMU, for each architecture in RIG_ARCHES (default: all three). Builds
# nothing: each architecture's images must be in build/ARCH (or, for a single architecture,
# RIG_BUILD_DIR). Prints a summary and exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")"
export RIG_ARCHES="${RIG_ARCHES:-ia32 x64 aa64}"
for arch in $RIG_ARCHES; do
  dir="${RIG_BUILD_DIR:-$(cd .. && pwd)/build/$arch}"
  for image in BootMenu.efi BootMenuAdapter.efi BootMenuLauncher.efi RigPlatform.efi RigTestApp.efi RigRunner.efi; do
    if [ ! -f "$dir/$image" ]; then
      echo "missing $dir/$image: build the $arch images first (cmake --preset $arch)" >&2
      exit 1
    fi
  done
done
exec /usr/bin/python3 run_e2e.py "$@"
