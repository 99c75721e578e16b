"""Secure Boot on OVMF IA32 (or, after RIG_ARCH, OVMF X64 or AAVMF): the IA32 code image is the
Secure Boot build, the X64 and AArch64 ones can enforce it too; each is in setup mode while no
platform key is enrolled. The test makes a key hierarchy (PK, KEK, db) in its own temporary
folder (openssl, efitools), boots once to enroll it (the reference platform writes the
time-based authenticated variables db, KEK and PK, in that order, while the firmware is in
setup mode), then boots again with the same variable store and images signed with the db key
by scripts/sign.sh.

The firmware refuses to start its own shell under Secure Boot, so these runs have no shell:
the firmware boots the rig's runner (RigRunner.efi) as the ESP's default file, which carries
out the steps of RigSteps.txt and logs what LoadImage and StartImage return.
"""

import os
import subprocess
import unittest
import uuid

import harness as H
import scenario as S
from machine import Machine

SIGN = os.path.join(H.REPO, "scripts", "sign.sh")
IMAGE_SECURITY_DATABASE = uuid.UUID("d719b2cb-3d3a-4596-a3bc-dad00e67656f")
# Owner of the rig's signature list entries.
RIG_SIGNATURE_OWNER = "1f16e8ad-0d20-4752-ab29-e998a27f798c"
# Non-volatile, boot services, runtime, time-based authenticated write access.
AUTHENTICATED_NV_BS_RT = 0x27
EFI_ACCESS_DENIED = 0x8000000F


def run(*command, cwd):
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stderr))


def make_key(folder, name):
    """A self-signed RSA 2048 certificate NAME.crt with its key NAME.key."""
    run("openssl", "req", "-new", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650",
        "-subj", "/CN=Rig test %s/" % name, "-keyout", name + ".key", "-out", name + ".crt", cwd=folder)


def make_key_hierarchy(folder):
    """PK, KEK and db (and a key the firmware does not trust, 'stranger'); returns the
    enrollment records: db signed by KEK, KEK and PK signed by PK."""
    for name in ("PK", "KEK", "db", "stranger"):
        make_key(folder, name)
    for name in ("PK", "KEK", "db"):
        run("cert-to-efi-sig-list", "-g", RIG_SIGNATURE_OWNER, name + ".crt", name + ".esl", cwd=folder)
    signer = {"PK": "PK", "KEK": "PK", "db": "KEK"}
    for name in ("db", "KEK", "PK"):
        run("sign-efi-sig-list", "-k", signer[name] + ".key", "-c", signer[name] + ".crt", name, name + ".esl",
            name + ".auth", cwd=folder)
    records = b""
    for name, guid in (("db", IMAGE_SECURITY_DATABASE), ("KEK", S.EFI_GLOBAL_VARIABLE), ("PK", S.EFI_GLOBAL_VARIABLE)):
        with open(os.path.join(folder, name + ".auth"), "rb") as f:
            records += S.variable_record(name, {"hex": f.read().hex()}, guid, AUTHENTICATED_NV_BS_RT)
    return records


def sign(folder, key, image_path, output):
    run(SIGN, os.path.join(folder, key + ".key"), os.path.join(folder, key + ".crt"), image_path, output, cwd=folder)
    return output


def tamper(image_path, output):
    """A copy with one byte of code changed (after signing: the signature no longer matches)."""
    with open(image_path, "rb") as f:
        data = bytearray(f.read())
    for section in H.pe.Image(data).sections():
        if section.name == ".text":
            data[section.raw_pointer + section.raw_size // 2] ^= 0x01
            break
    else:
        raise AssertionError("no .text section in " + image_path)
    with open(output, "wb") as f:
        f.write(data)
    return output


def runner_steps(steps):
    """RigSteps.txt: one step a line ("start FILE [ARGS]", "ctl WORDS")."""
    return ("\n".join(steps) + "\n").encode("ascii")


def start(name, args=""):
    return ("start \\%s %s" % (name, args)).rstrip()


class SecureBootTest(H.MachineTestCase):
    def setUp(self):
        super().setUp()
        self.keys = os.path.join(self.dir, "keys")
        os.makedirs(self.keys)
        self.enrollment = make_key_hierarchy(self.keys)
        self.signed = {name: sign(self.keys, "db", H.image(name), os.path.join(self.keys, name))
                       for name in H.IMAGES + (H.RUNNER,)}

    def boot(self, name, steps, files, vars_path=None):
        """Boots the ESP's default file, the signed runner, which carries out the steps."""
        workdir = os.path.join(self.dir, name)
        os.makedirs(workdir)
        files = dict(files)
        files[H.runner_esp_path()] = self.signed[H.RUNNER]
        files["RigSteps.txt"] = runner_steps(steps)
        machine = Machine(files, vars_path=vars_path, workdir=workdir)
        self.machines.append(machine)
        machine.start()
        return machine

    def boot_with_secure_boot(self, steps, extra_files=None):
        """Enrolls the keys in setup mode, powers off, and boots the same variable store again
        with the signed images (and extra_files); returns that second machine."""
        m = self.boot("enroll", [start("RigPlatform.efi"), "ctl secure-boot", "ctl apply \\RigKeys.bin", "ctl secure-boot"],
                      dict(self.signed, **{"RigKeys.bin": self.enrollment}))
        m.wait_exit(60)
        markers = m.markers()
        states = [line for line in markers if line.startswith("RIG:secure-boot ")]
        self.assertEqual(states[0], "RIG:secure-boot SecureBoot=00 SetupMode=01", "a fresh store is in setup mode")
        for name in ("db", "KEK", "PK"):
            self.assertIn("RIG:scenario-variable %s 00000000" % name, markers, "the firmware takes " + name)
        self.assertEqual(states[1], "RIG:secure-boot SecureBoot=01 SetupMode=00",
                         "the platform key ends setup mode and turns Secure Boot on at once")
        files = dict(self.signed)
        files["RigScenario.bin"] = S.build(S.load("sample"))
        files.update(extra_files or {})
        m = self.boot("secure", [start("RigPlatform.efi"), "ctl secure-boot"] + steps, files, vars_path=m.vars_path)
        m.wait_marker(r"RIG:secure-boot ", 60)
        self.assertIn("RIG:secure-boot SecureBoot=01 SetupMode=00", m.markers(), "Secure Boot is on")
        return m

    def test_refused_images_never_run_and_the_signed_driver_works(self):
        k = self.keys
        refused = {  # file on the ESP -> how it was made
            "Unsigned.efi": H.image("BootMenu.efi"),
            "Tampered.efi": tamper(self.signed["BootMenu.efi"], os.path.join(k, "Tampered.efi")),
            "Stranger.efi": sign(k, "stranger", H.image("BootMenu.efi"), os.path.join(k, "Stranger.efi")),
            "UnsignedApp.efi": H.image("RigTestApp.efi"),
            "TamperedApp.efi": tamper(self.signed["RigTestApp.efi"], os.path.join(k, "TamperedApp.efi")),
        }
        # Each refused driver twice: a second start would show the menu if the first had stayed
        # resident. Then the signed images in the same boot: the application, the driver's
        # resident start, its page, and its second start, the menu.
        steps = [start(name) for name in ("Unsigned.efi", "Tampered.efi", "Stranger.efi") for _ in range(2)]
        steps += [start(name, "refused") for name in ("UnsignedApp.efi", "TamperedApp.efi")]
        steps += ["ctl marker", "ctl hii", start("RigTestApp.efi", "signed")]
        steps += [start("BootMenu.efi"), "ctl marker", "ctl setup-trigger", "ctl page-info", start("BootMenu.efi"), "ctl hii"]
        m = self.boot_with_secure_boot(steps, refused)
        lines = H.wait_menu(m)
        self.assertIn("═ Boot Menu  App Menu ═", lines[H.FRAME_TOP])
        self.assertIn("Hard Disks", H.panel_rows(lines)[0])
        m.press("esc", wait=False)
        m.wait_exit(60)
        markers = m.markers()
        starts = [line for line in markers if line.startswith("RIG:start ")]
        for name in refused:
            with self.subTest(name):
                # The firmware's policy for images from a fixed disk denies them at LoadImage:
                # no handle, nothing of the image in memory.
                self.assertIn("RIG:start \\%s load=%08x start=none" % (name, EFI_ACCESS_DENIED), starts)
        marks = [line for line in markers if line.startswith("RIG:marker ")]
        self.assertEqual(marks, ["RIG:marker absent", "RIG:marker present null"],
                         "no refused driver ran its entry point; the signed driver's resident start installed its marker")
        ran = [line for line in markers if line.startswith("RIG:testapp ran ")]
        self.assertFalse([line for line in ran if "refused" in line], "no refused application ran")
        self.assertEqual(ran, ["RIG:testapp ran options=signed"], "the signed application ran")
        self.assertEqual([line for line in starts if line.startswith("RIG:start \\BootMenu.efi ")],
                         ["RIG:start \\BootMenu.efi load=00000000 start=00000000"] * 2)
        self.assertIn(H.page_record_marker(), markers)
        self.assertIn("RIG:page-list " + H.PAGE_GUID, markers)
        self.assertIn("RIG:remove-package-list status=00000000", markers, "the menu was left")
        self.assertNotIn(H.MENU_LIST_GUID, H.hii_lists(markers), "no menu before the signed driver's, none after it")


if __name__ == "__main__":
    unittest.main()
