#!/usr/bin/env bash
# The end-to-end tests on real firmware: OVMF IA32 under QEMU with the reference platform.
# Builds nothing: the IA32 images must be in build/ia32 (or RIG_BUILD_DIR). Prints a summary
# and exits non-zero when a test fails.
set -euo pipefail
cd "$(dirname "$0")"
export RIG_BUILD_DIR="${RIG_BUILD_DIR:-$(cd .. && pwd)/build/ia32}"
for image in BootMenu.efi RigPlatform.efi RigTestApp.efi RigRunner.efi; do
  if [ ! -f "$RIG_BUILD_DIR/$image" ]; then
    echo "missing $RIG_BUILD_DIR/$image: build the IA32 images first" >&2
    exit 1
  fi
done
exec /usr/bin/python3 run_e2e.py "$@"
