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
for tool in sbsign sbverify openssl; do
  if ! command -v "$tool" >/dev/null; then
    package=$([ "$tool" = openssl ] && echo openssl || echo sbsigntool)
    echo "scripts/sign.sh: $tool not found: install the Debian package $package" >&2
    exit 1
  fi
done
fail() {
  echo "scripts/sign.sh: $*" >&2
  exit 1
}
for file in "$key" "$cert" "$image"; do
  [ -e "$file" ] || fail "no such file: $file"
  [ -f "$file" ] || fail "not a file: $file"
  [ -r "$file" ] || fail "cannot read $file"
done
# Each file checked on its own, so that the message names the wrong one (sbsign's own says only
# that some PEM data did not decode).
is_key() { openssl pkey -in "$1" -noout -passin pass: >/dev/null 2>&1; }
is_certificate() { openssl x509 -in "$1" -noout >/dev/null 2>&1; }
if ! is_key "$key"; then
  if is_certificate "$key"; then
    is_key "$cert" && fail "$key is a certificate and $cert a private key: key and certificate swapped"
    fail "$key is a certificate, not a private key"
  fi
  grep -q ENCRYPTED "$key" && fail "$key is an encrypted private key: sbsign needs it unencrypted"
  fail "$key is not a PEM private key"
fi
if ! is_certificate "$cert"; then
  is_key "$cert" && fail "$cert is a private key, not a certificate"
  fail "$cert is not a PEM certificate"
fi
if [ "$(openssl pkey -in "$key" -pubout 2>/dev/null)" != "$(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null)" ]; then
  fail "the key $key does not belong to the certificate $cert"
fi
[ "$(head -c 2 "$image")" = "MZ" ] || fail "$image is not a PE image"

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
