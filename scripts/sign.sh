#!/usr/bin/env bash
# Signs an image for Secure Boot (an Authenticode signature, made by sbsigntool's sbsign) with
# an integrator's own key, and checks the signature against the certificate.
#   scripts/sign.sh KEY CERT IMAGE [OUTPUT]
# KEY: the PEM private key; CERT: its PEM certificate, which the firmware must trust (the
# certificate itself, or one that issued it, in the db variable). OUTPUT defaults to IMAGE
# with ".signed.efi" in place of ".efi"; it may be IMAGE itself. An image signed already gets
# a further signature. Prints the path of the signed image.
set -euo pipefail

if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: scripts/sign.sh KEY CERT IMAGE [OUTPUT]" >&2
  exit 2
fi
key=$1 cert=$2 image=$3
output=${4:-${image%.efi}.signed.efi}
for tool in sbsign sbverify; do
  if ! command -v "$tool" >/dev/null; then
    echo "scripts/sign.sh: $tool not found: install the Debian package sbsigntool" >&2
    exit 1
  fi
done
for file in "$key" "$cert" "$image"; do
  if [ ! -f "$file" ]; then
    echo "scripts/sign.sh: no such file: $file" >&2
    exit 1
  fi
done

# sbsign reports what it signed on stderr; only failures matter here.
if ! messages=$(sbsign --key "$key" --cert "$cert" --output "$output" "$image" 2>&1); then
  echo "$messages" >&2
  exit 1
fi
if ! messages=$(sbverify --cert "$cert" "$output" 2>&1); then
  echo "$messages" >&2
  echo "scripts/sign.sh: the signature of $output does not verify against $cert" >&2
  exit 1
fi
echo "$output"
