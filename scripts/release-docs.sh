#!/usr/bin/env bash
# Writes the documents of a release into FOLDER: LICENSE, CHANGELOG.md, README.md, CONTRACT.md
# (its links into the source tree made relative to the release folder) and the sources the
# contract links to: the uefi/ headers and the adapter's sources (adapter/, which include only
# those headers). Fails, naming the link, when CONTRACT.md links to a file the folder does not
# hold, so the contract a release carries has every page it points to.
#   scripts/release-docs.sh FOLDER   (scripts/release.sh calls it; ./test, into a scratch folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:?usage: scripts/release-docs.sh FOLDER}
cp "$root/LICENSE" "$root/CHANGELOG.md" "$root/README.md" "$folder/"
sed 's|](\.\./|](|g' "$root/docs/CONTRACT.md" > "$folder/CONTRACT.md"
for source in uefi adapter; do
  mkdir -p "$folder/$source"
  cp "$root/$source"/*.h "$folder/$source/"
  if compgen -G "$root/$source/*.cpp" >/dev/null; then
    cp "$root/$source"/*.cpp "$folder/$source/"
  fi
done
status=0
for link in $(grep -o '](\([^)#]*\)' "$folder/CONTRACT.md" | sed 's/^](//' | grep -v '^[a-z]*:' | sort -u); do
  if [ ! -e "$folder/$link" ]; then
    echo "scripts/release-docs.sh: CONTRACT.md links to $link, which the release does not hold" >&2
    status=1
  fi
done
exit $status
