#!/usr/bin/env python3
"""Shows that sign.sh names the file that is wrong: with a throw-away key and certificate (and a
second pair), it swaps them, leaves one out, hands over a folder, a file that is no PEM, a key of
another certificate and an image that is no PE image, and expects each refused with a message
that names the file; the right key and certificate sign the image.
Usage: sign-selftest.py IMAGE.efi"""
import os
import subprocess
import sys
import tempfile

SIGN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sign.sh")


def pair(folder, name):
    key, cert = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".crt")
    subprocess.run(["openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", "/CN=%s/" % name, "-days", "1"], check=True, capture_output=True)
    return key, cert


def main():
    image = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        key, cert = pair(tmp, "db")
        other_key, _ = pair(tmp, "other")
        junk = os.path.join(tmp, "junk.pem")
        with open(junk, "w") as f:
            f.write("not a PEM file\n")
        missing = os.path.join(tmp, "missing.key")
        out = os.path.join(tmp, "signed.efi")
        # (what is wrong, arguments, the message)
        cases = [
            ("key and certificate swapped", [cert, key, image], "%s is a certificate and %s a private key: key and certificate swapped" % (cert, key)),
            ("the certificate as the key", [cert, cert, image], "%s is a certificate, not a private key" % cert),
            ("the key as the certificate", [key, key, image], "%s is a private key, not a certificate" % key),
            ("no key file", [missing, cert, image], "no such file: %s" % missing),
            ("a folder as the image", [key, cert, tmp], "not a file: %s" % tmp),
            ("a key that is no PEM", [junk, cert, image], "%s is not a PEM private key" % junk),
            ("a certificate that is no PEM", [key, junk, image], "%s is not a PEM certificate" % junk),
            ("the key of another certificate", [other_key, cert, image], "the key %s does not belong to the certificate %s" % (other_key, cert)),
            ("an image that is no PE image", [key, cert, junk], "%s is not a PE image" % junk),
        ]
        for what, args, message in cases:
            done = subprocess.run([SIGN] + args + [out], capture_output=True, text=True)
            if done.returncode != 1 or done.stderr.strip() != "scripts/sign.sh: " + message or os.path.exists(out):
                failures.append("%s: status %d, %r" % (what, done.returncode, done.stderr.strip()))
        done = subprocess.run([SIGN, key, cert, image, out], capture_output=True, text=True)
        if done.returncode != 0 or done.stdout.strip() != out:
            failures.append("the right key and certificate: status %d, %r" % (done.returncode, done.stderr.strip()))
    for failure in failures:
        print("sign.sh self-test: " + failure)
    if not failures:
        print("sign.sh self-test: each wrong file named, the image signed with the right pair")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
