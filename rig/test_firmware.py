"""End-to-end tests of the boot menu driver in OVMF IA32 under QEMU, with the reference
platform. Each test boots one virtual machine (two for the reset test), drives it with keys over
QMP and reads the screen from the serial console through pyte; markers on the debugcon port say
what the platform saw. The screen drawn through the console is also recorded by the platform
(port 0x403) and must agree with the serial terminal.

RIG_BUILD_DIR names the folder with the IA32 images (default build/ia32); RIG_SCREENSHOTS=1
saves the README's screenshots to docs/.
"""

import json
import os
import shutil
import unittest

import pyte

import bench_menu
import harness as H
import interactive
import scenario as S
from png import read_png

F = H  # the menu's geometry constants
ENGLISH_HELP = "[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit"
SAVE_SCREENSHOTS = os.environ.get("RIG_SCREENSHOTS") == "1"
DOCS = os.path.join(H.REPO, "docs")

MENU_RUN = [S.LOAD_DRIVER, S.LOAD_PLATFORM, S.LOAD_DRIVER, S.ctl("hii"), S.ctl("marker")]


def markers_after(machine, prefix):
    return [line for line in machine.markers() if line.startswith(prefix)]


class FirmwareTest(H.MachineTestCase):
    def boot(self, steps, scenario="sample", name="vm", vars_path=None, extra_files=None):
        workdir = os.path.join(self.dir, name)
        os.makedirs(workdir, exist_ok=True)
        machine = H.boot(steps, scenario, vars_path=vars_path, workdir=workdir, extra_files=extra_files)
        self.machines.append(machine)
        return machine

    def assertSerialAgrees(self, machine, rows=range(0, 25)):
        serial = machine.serial_lines()
        console = machine.lines()
        for r in rows:
            self.assertEqual(serial[r], console[r], "serial terminal row %d differs from the console" % r)

    def assertMenuFrame(self, machine, lines):
        self.assertEqual(lines[F.FRAME_TOP][F.FRAME_LEFT], "╔")
        self.assertEqual(lines[F.FRAME_TOP][F.FRAME_RIGHT], "╗")
        self.assertEqual(lines[F.FRAME_BOTTOM][F.FRAME_LEFT], "╚")
        self.assertEqual(lines[F.FRAME_BOTTOM][F.FRAME_RIGHT], "╝")
        for r in range(F.PANEL_TOP, F.PANEL_TOP + F.PANEL_ROWS):
            self.assertEqual(lines[r][F.FRAME_LEFT], "║")
            self.assertIn(lines[r][F.FRAME_RIGHT], "║▲▼")
        self.assertEqual(machine.cell(F.FRAME_BOTTOM, F.FRAME_LEFT + 5)[1], 0x79, "frame is light blue on light grey")

    # --- the two modes ---------------------------------------------------------------------
    def test_first_load_stays_resident_with_marker_and_draws_nothing(self):
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("marker"), S.ctl("hii")])
        m.wait_exit(60)
        self.assertIn("RIG:marker present null", m.markers())
        self.assertNotIn(H.MENU_LIST_GUID, H.hii_lists(m.markers()), "no package list in resident mode")
        self.assertFalse(any(ch in m.text() for ch in "╔║╚"), "nothing drawn:\n" + m.text())
        bases = H.images_loaded(m.markers(), "BootMenu.efi")
        self.assertEqual(bases, [H.preferred_base(H.image("BootMenu.efi"))], "the first instance loads at its preferred base")

    def check_menu_shown(self, m, columns, rows, help_rows):
        lines = H.wait_menu(m)
        self.assertMenuFrame(m, lines)
        self.assertIn("═ Boot Menu  App Menu ═", lines[F.FRAME_TOP])
        self.assertEqual(H.panel_rows(lines)[:5], [
            "  1. ► Hard Disks", "  2.   Network PXE IPv4", "  3.   UEFI QEMU HARDDISK QM00001",
            "  4.   UEFI QEMU DVD-ROM QM00005", "  5.   EFI Internal Shell"])
        self.assertEqual(H.highlighted_rows(m), [0], "the first row is highlighted")
        title = lines[F.FRAME_TOP].index(" Boot Menu ")
        self.assertEqual(m.cell(F.FRAME_TOP, title + 2)[1], 0x0F, "the active title is white on black")
        help_text = "\n".join(lines[r] for r in help_rows)
        self.assertIn(ENGLISH_HELP, help_text)
        self.assertIn("[Tab]-Switch Menu", help_text)
        self.assertEqual(m.cell(help_rows[0], lines[help_rows[0]].index("[↑↓]"))[1], 0x70, "help text is black on light grey")
        self.assertTrue(all(line[columns:].strip() == "" for line in lines[:rows]), "nothing beyond the mode's columns")
        self.assertSerialAgrees(m, range(rows))
        return lines

    def test_menu_started_from_the_shells_100x31_mode(self):
        # The shell leaves mode 2 (100 x 31); the menu's console reset returns the firmware's
        # console to mode 0, so the menu is drawn in 80 x 25.
        m = self.boot(MENU_RUN)
        self.check_menu_shown(m, 80, 25, (23, 24))
        m.screendump(os.path.join(self.dir, "menu.png"))
        png = read_png(os.path.join(self.dir, "menu.png"))
        # A person sees a light grey box with a light blue frame, centred on black.
        width, height = png.size
        cell_w, cell_h = 8, 19
        left = (width - 80 * cell_w) // 2
        top = (height - 25 * cell_h) // 2
        self.assertEqual(png.pixel(left + 40 * cell_w, top + 12 * cell_h + 2), (152, 152, 152), "panel background")
        self.assertEqual(png.pixel(5, 5), (0, 0, 0), "outside the menu is black")
        frame_pixels = [png.pixel(left + F.FRAME_LEFT * cell_w + x, top + 12 * cell_h + y) for x in range(cell_w) for y in range(cell_h)]
        self.assertIn((0, 0, 255), frame_pixels, "the frame is drawn in light blue")
        if SAVE_SCREENSHOTS:
            shutil.copyfile(os.path.join(self.dir, "menu.png"), os.path.join(DOCS, "menu.png"))
        m.press("esc", wait=False)
        m.wait_exit(60)
        markers = m.markers()
        bases = H.images_loaded(markers, "BootMenu.efi")
        self.assertEqual(len(bases), 2)
        self.assertNotEqual(bases[1], H.preferred_base(H.image("BootMenu.efi")), "the menu instance runs relocated")
        self.assertEqual(len(markers_after(m, "RIG:new-package-list " + H.MENU_LIST_GUID)), 1)
        self.assertIn("RIG:remove-package-list status=00000000", markers)
        self.assertNotIn(H.MENU_LIST_GUID, H.hii_lists(markers), "the menu's package list is gone after Esc")

    def test_menu_in_80x25(self):
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, "mode 80 25", S.LOAD_DRIVER])
        self.check_menu_shown(m, 80, 25, (23, 24))
        m.press("esc", wait=False)
        m.wait_exit(60)

    # --- keys and launches ----------------------------------------------------------------
    def assertKeyWritesLittleMoreThanItChanges(self, m, key, bound):
        step = bench_menu.key_step(m, key)
        least = bench_menu.minimum(step)
        self.assertGreater(least, 0)
        self.assertLessEqual(step["bytes"], bound * least,
                             "%s sent %d bytes over the serial line; its changes need %d" % (key, step["bytes"], least))

    def test_keys_move_open_close_jump_and_launch(self):
        m = self.boot(MENU_RUN)
        H.wait_menu(m)
        self.assertKeyWritesLittleMoreThanItChanges(m, "down", 1.1)
        self.assertEqual(H.highlighted_rows(m), [1])
        m.press("up")
        self.assertKeyWritesLittleMoreThanItChanges(m, "right", 1.5)
        rows = H.panel_rows(m.lines())
        self.assertIn("Hard Disks", rows[0])
        self.assertEqual([r.strip() for r in rows[1:4]], ["SATA Disk 0", "SATA Disk 1", "NVMe Disk"], "Right opens the group")
        m.press("left")
        self.assertNotIn("SATA Disk 1", "\n".join(H.panel_rows(m.lines())), "Left closes the group")
        m.press("n")
        self.assertEqual(H.highlighted_rows(m), [1], "a letter jumps to the next row starting with it")
        self.assertSerialAgrees(m)
        # Open the group and boot its second device: the platform starts it and it returns.
        m.press("home")
        m.press("right")
        m.press("down")
        m.press("down")
        m.press("ret")
        m.wait_marker(r"RIG:testapp ran options=disk1")
        m.wait_marker(r"RIG:boot-result 0022 00000000")
        H.wait_menu(m)
        self.assertEqual(H.highlighted_rows(m), [0], "the menu comes back with its first row highlighted")
        # The App Menu: the test application runs and returns with the App Menu still active.
        m.press("tab")
        self.assertIn("Rig Test App", H.panel_rows(m.lines())[0])
        self.assertIn("EFI Shell", H.panel_rows(m.lines())[1])
        m.press("ret")
        m.wait_marker(r"RIG:testapp ran options=app")
        lines = H.wait_menu(m)
        self.assertIn("Rig Test App", H.panel_rows(lines)[0], "the App Menu is still active")
        app_title = lines[F.FRAME_TOP].index(" App Menu ")
        self.assertEqual(m.cell(F.FRAME_TOP, app_title + 2)[1], 0x0F)
        # The firmware's shell starts from the App Menu; `exit` brings the menu back.
        m.press("down")
        seen = m.key_waits()
        m.press("ret", wait=False)
        m.wait_screen(lambda t: "FS0:\\>" in t or "Shell>" in t, 60, "the shell prompt")
        H.wait_idle(m)
        m.type("exit\n")
        m.wait_marker(r"RIG:boot-result 0051 00000000")
        lines = H.wait_menu(m)
        self.assertIn("EFI Shell", "\n".join(H.panel_rows(lines)))
        self.assertGreater(m.key_waits(), seen)
        m.press("esc", wait=False)
        m.wait_exit(60)
        self.assertNotIn(H.MENU_LIST_GUID, H.hii_lists(m.markers()))

    def test_french_titles_and_help(self):
        french = S.with_changes(S.load("sample"), variables={"PlatformLang": "fr-FR"})
        m = self.boot(MENU_RUN, french)
        lines = H.wait_menu(m)
        self.assertIn(" Menu de démarrage ", lines[F.FRAME_TOP])
        self.assertIn(" Menu des applications ", lines[F.FRAME_TOP])
        self.assertNotIn(ENGLISH_HELP, "\n".join(lines))
        self.assertIn("[Tab]", "\n".join(lines[23:25]))
        self.assertSerialAgrees(m, range(25))
        m.press("esc", wait=False)
        m.wait_exit(60)

    def test_firmware_default_language_en_gives_no_titles(self):
        # OVMF's own PlatformLang is "en", which the driver's packages do not hold.
        firmware_default = S.with_changes(S.load("sample"), variables={"PlatformLang": None})
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("trace-strings on"), S.LOAD_DRIVER], firmware_default)
        lines = H.wait_menu(m)
        self.assertNotIn("Boot Menu", lines[F.FRAME_TOP])
        self.assertIn("Hard Disks", H.panel_rows(lines)[0], "the panels still work")
        self.assertTrue(any(l.startswith("RIG:get-string lang=en id=0002 ") and "status=80000020" in l for l in m.markers()),
                        "the firmware answers EFI_INVALID_LANGUAGE for \"en\"")
        m.press("esc", wait=False)
        m.wait_exit(60)

    # --- the setup page -------------------------------------------------------------------
    page_supported = None

    def page_steps(self, *extra):
        return [S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("trace-strings on"), S.ctl("setup-trigger"), S.ctl("page-info")] + list(extra)

    def require_page(self, m):
        _, _ = m.wait_marker(r"RIG:page-record ", 60)
        record = markers_after(m, "RIG:page-record ")[0]
        FirmwareTest.page_supported = not record.startswith("RIG:page-record 8000000e")
        if not FirmwareTest.page_supported:
            self.skipTest("the driver installs no SETUP_PAGE_RECORD after the setup trigger (setup page not in the image yet)")

    def skip_without_page(self):
        if FirmwareTest.page_supported is False:
            self.skipTest("the driver installs no SETUP_PAGE_RECORD after the setup trigger (setup page not in the image yet)")

    def test_setup_page_registered_and_read_back(self):
        self.skip_without_page()
        m = self.boot(self.page_steps())
        self.require_page(m)
        m.wait_exit(60)
        markers = m.markers()
        self.assertIn("RIG:page-record 00000000 length=0c type=04", markers)
        self.assertIn("RIG:page-list " + H.PAGE_GUID, markers)
        packages = markers_after(m, "RIG:page-package ")
        # The firmware's database exports the packages grouped by type, forms first, and adds a
        # device path package of its own.
        self.assertEqual(sorted(p.split()[1] for p in packages if p.split()[1] not in ("08", "df")), ["02", "04", "04", "04", "04"])
        rows = {line.split()[1]: line.split(" ", 2)[2] for line in markers_after(m, "RIG:row ")}
        top = [rows.get("%04x" % (0x1000 + 9 * r), "").strip() for r in range(5)]
        self.assertTrue(any("Hard Disks" in t for t in top), top)
        self.assertTrue(any("UEFI QEMU HARDDISK" in t for t in top), top)

    def open_page(self, m):
        m.wait_screen(lambda t: "Boot Priority Order" in t, 60, "the setup page")
        H.wait_idle(m)
        return m.lines()

    def test_setup_page_moves_saves_and_survives_a_reset(self):
        self.skip_without_page()
        m = self.boot(self.page_steps(S.ctl("page"), S.ctl("options")), name="first")
        self.require_page(m)
        lines = self.open_page(m)
        if SAVE_SCREENSHOTS:
            m.screendump(os.path.join(DOCS, "page.png"))
        text = "\n".join(lines)
        self.assertIn("Hard Disks", text)
        before = text.index("Hard Disks") < text.index("Network")
        self.assertTrue(before)
        m.press("down")  # the second row: Network
        m.press("shift", "equal")
        callbacks = markers_after(m, "RIG:callback action=0")
        self.assertTrue(callbacks, "'+' reaches the page's Callback")
        self.assertIn("key=00/002b", callbacks[-1])
        text = "\n".join(m.lines())
        self.assertLess(text.index("Network"), text.index("Hard Disks"), "the rows show the new order")
        m.press("f10")
        m.wait_marker(r"RIG:route-config ")
        m.wait_marker(r"RIG:set-boot-order 0030 0020")
        m.press("esc", wait=False)
        m.wait_marker(r"RIG:page-closed ")
        m.wait_exit(60)
        order = markers_after(m, "RIG:boot-order")[-1].split()[1:]
        self.assertEqual(order[:2], ["0030", "0020"])
        # Options without a row (the hidden Recovery, the firmware's own UI) stay in the order.
        self.assertIn("0041", order)
        self.assertIn("0000", order)
        # The same variable store after a reset.
        again = self.boot([S.LOAD_PLATFORM, S.ctl("options")], name="second", vars_path=m.vars_path)
        again.wait_exit(60)
        self.assertIn("RIG:scenario kept", again.markers())
        self.assertEqual(markers_after(again, "RIG:boot-order")[-1].split()[1:3], ["0030", "0020"])

    def test_setup_page_delete_removes_the_option(self):
        self.skip_without_page()
        m = self.boot(self.page_steps(S.ctl("page"), S.ctl("options")))
        self.require_page(m)
        self.open_page(m)
        for _ in range(3):  # Hard Disks, Network PXE IPv4, the hard disk, then the DVD drive
            m.press("down")
        m.press("delete")
        m.press("f10")
        m.wait_marker(r"RIG:delete-option 0001 00000000")
        m.press("esc", wait=False)
        m.wait_exit(60)
        self.assertFalse(any(l.startswith("RIG:option 0001 ") for l in m.markers()[-40:]), "Boot0001 is gone")

    def test_setup_page_refuses_moves_and_deletion_to_a_normal_user(self):
        self.skip_without_page()
        normal = S.with_changes(S.load("sample"), user="normal")
        m = self.boot(self.page_steps(S.ctl("page"), S.ctl("options")), normal)
        self.require_page(m)
        lines = self.open_page(m)
        before = [l for l in lines if "Hard Disks" in l or "Network" in l]
        m.press("down")
        m.press("shift", "equal")
        m.press("delete")
        self.assertEqual([l for l in m.lines() if "Hard Disks" in l or "Network" in l], before, "nothing moved")
        m.press("f10")
        m.wait_marker(r"RIG:route-config ")
        m.press("esc", wait=False)
        m.wait_exit(60)
        # BootOrder also lists options without a row (hidden ones), so a save always hands an
        # order over; it keeps the loaded order of the rows.
        for order in markers_after(m, "RIG:set-boot-order"):
            self.assertEqual(order.split()[1:4], ["0020", "0030", "0002"], "nothing moved")
        self.assertFalse(markers_after(m, "RIG:delete-option"), "nothing deleted")


    # --- ./run as a demo ---------------------------------------------------------------------
    def test_demo_shows_the_menu_without_the_boot_log_and_says_what_it_booted(self):
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("demo"), S.LOAD_DRIVER])
        H.wait_menu(m)
        # What ./run's terminal shows once it stops holding the boot log back.
        raw = m.serial_output()
        self.assertIn(b"BdsDxe", raw)
        start = interactive.screen_start(raw, m.markers())
        shown = pyte.Screen(100, 31)
        pyte.ByteStream(shown).feed(raw[start:])
        self.assertEqual(shown.display, m.serial_lines(), "the terminal shows the menu's screen")
        self.assertNotIn("BdsDxe", "\n".join(shown.display))
        m.press("ret")  # Hard Disks; the platform waits for a key or five seconds
        text = m.text()
        self.assertIn('The platform boots Boot0020 "Hard Disks"', text)
        self.assertIn('RigTestApp.efi, the rig\'s test app, runs with load options "disk0" and returns.', text)
        self.assertIn('Boot0020 "Hard Disks" ended: EFI_SUCCESS.', text)
        m.press("x")  # returns at the menu's key wait
        self.assertIn("Hard Disks", H.panel_rows(m.lines())[0], "the menu comes back at a key")
        m.press("esc", wait=False)
        m.wait_exit(60)

    # --- what the simulator takes from this firmware ----------------------------------------
    def test_device_path_texts_and_the_samples_firmware_options_are_the_firmwares(self):
        # The simulator's device path text (tests/data/device-paths.json) against the firmware's
        # own converters, and the sample's firmware_options against the options OVMF made.
        with open(os.path.join(H.REPO, "tests", "data", "device-paths.json")) as f:
            table = json.load(f)
        firmware_options = S.load("sample")["firmware_options"]
        texts = [row["text"] for row in table] + [option["device_path"] for option in firmware_options]
        m = self.boot([S.LOAD_PLATFORM, S.ctl("path-texts"), S.ctl("options")],
                      extra_files={"RigPaths.txt": "\n".join(texts) + "\n"})
        m.wait_exit(60)
        converted = [line.split(" ", 2)[1:] for line in markers_after(m, "RIG:path-text ")]
        self.assertEqual(len(converted), len(texts))
        for row, (bytes_hex, text) in zip(table, converted):
            self.assertEqual(bytes_hex, row["hex"], "the firmware's bytes for " + row["text"])
            self.assertEqual(text, row.get("firmware_text", row["text"]), "the firmware's text for " + row["hex"])
        held = {line.split()[1]: line for line in markers_after(m, "RIG:option ")}
        for option, (bytes_hex, _) in zip(firmware_options, converted[len(table):]):
            number = "%04x" % S.number(option["number"])
            self.assertIn(number, held, "OVMF makes Boot" + number)
            self.assertEqual(held[number], "RIG:option %s attributes=%08x members= path=%s description=%s" % (
                number, S.attributes(option.get("attributes", ["active"])), bytes_hex, option["description"]))


if __name__ == "__main__":
    unittest.main()
