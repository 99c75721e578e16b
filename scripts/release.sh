#!/usr/bin/env bash
# Builds every firmware image (one per image preset, see scripts/presets.py) afresh from a clean
# tree and writes the release folder, signing nothing:
#   OUTPUT/BootMenu-VERSION/PRESET/   per architecture (ia32, x64, aa64): the driver BootMenu.efi,
#                                     the adapter BootMenuAdapter.efi, the launcher
#                                     BootMenuLauncher.efi, and the shell's install.nsh and
#                                     uninstall.nsh
#   OUTPUT/BootMenu-VERSION/install-linux.sh   the installer for Linux (picks PRESET/)
#   OUTPUT/BootMenu-VERSION/SHA256SUMS         the images' sums (check with: sha256sum -c SHA256SUMS)
#   OUTPUT/BootMenu-VERSION/LICENSE, CHANGELOG.md, README.md, CONTRACT.md
#   OUTPUT/BootMenu-VERSION/uefi/, adapter/         the sources CONTRACT.md links to
# Usage: scripts/release.sh [OUTPUT]   (default: release/ in the tree)
# Integrators sign the images with their own keys: scripts/sign.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
output=$(mkdir -p "${1:-$root/release}" && cd "${1:-$root/release}" && pwd)
cd "$root"
source scripts/prerequisites.sh
install_prerequisites

version=$(cat VERSION)
if ! grep -q "^## $version\$" CHANGELOG.md || ! grep -q "Version \*\*$version\*\*" README.md; then
  echo "scripts/release.sh: CHANGELOG.md (a '## $version' section) and README.md must name version $version" >&2
  exit 1
fi
if git rev-parse --git-dir >/dev/null 2>&1; then
  if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "scripts/release.sh: the tree has uncommitted changes; a release is built from a commit" >&2
    exit 1
  fi
  commit=$(git rev-parse HEAD)
else
  commit="(not a git checkout)"
fi

folder="$output/BootMenu-$version"
rm -rf "$folder"
mkdir -p "$folder"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for preset in $(python3 scripts/presets.py); do
  echo "== $preset"
  cmake --preset "$preset" -B "$scratch/$preset" >/dev/null
  cmake --build "$scratch/$preset" --target BootMenu BootMenuAdapter BootMenuLauncher
  python3 scripts/check-image.py "$scratch/$preset/BootMenu.efi" --arch "$preset" --version "$version"
  python3 scripts/check-image.py "$scratch/$preset/BootMenuAdapter.efi" --arch "$preset"
  python3 scripts/check-image.py "$scratch/$preset/BootMenuLauncher.efi" --arch "$preset" --subsystem 10
  mkdir "$folder/$preset"
  cp "$scratch/$preset/"{BootMenu,BootMenuAdapter,BootMenuLauncher}.efi install/install.nsh install/uninstall.nsh \
    "$folder/$preset/"
done
scripts/release-docs.sh "$folder"
cp install/install-linux.sh "$folder/"
(cd "$folder" && find . -name '*.efi' | sed 's|^\./||' | LC_ALL=C sort | xargs sha256sum > SHA256SUMS)

echo "== BootMenu $version (commit $commit) in $folder"
cat "$folder/SHA256SUMS"
