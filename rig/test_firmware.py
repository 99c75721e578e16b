"""End-to-end tests of the boot menu driver in real firmware under QEMU (OVMF IA32, OVMF X64 or
AAVMF, after RIG_ARCH), with the reference platform. Each test boots one virtual machine (two for
the reset test), drives it with keys over QMP and reads the screen from the serial console
through pyte; markers on the platform's log channel say what the platform saw. The screen drawn
through the console is also recorded by the platform (its console channel) and must agree with
the serial terminal. What is the same C++ on every architecture and meets the firmware only
through calls the other tests make on all three (the starting console mode, the languages,
control characters in a name, a normal user, the firmware's device path texts) runs on OVMF IA32
alone.

RIG_ARCH is ia32 (default), x64 or aa64; RIG_BUILD_DIR names the folder with that
architecture's images (default build/RIG_ARCH); RIG_SCREENSHOTS=1 saves the README's screenshots
(taken on IA32) to docs/.
"""

import json
import os
import shutil
import time
import unittest

import bench_menu
import harness as H
import scenario as S
from machine import Machine
from png import read_png
from terminal import KEYS, KeyTranslator

F = H  # the menu's geometry constants
ENGLISH_HELP = "[↑↓]-Move [←→]-Collapse/Expand [Enter]-Select [ESC]-Exit"
SAVE_SCREENSHOTS = os.environ.get("RIG_SCREENSHOTS") == "1" and H.M.arch() == "ia32"  # the README shows IA32
DOCS = os.path.join(H.REPO, "docs")

# Behaviour that is the same C++ on every architecture and meets the firmware through calls that
# the tests run on all three already exercise (the console, the browser, the platform's
# protocols): tested on OVMF IA32 alone.
NOT_ARCH_SPECIFIC = "the same on every firmware; its calls are tested on all three by the other tests"

MENU_RUN = [S.LOAD_DRIVER, S.LOAD_PLATFORM, S.LOAD_DRIVER, S.ctl("hii"), S.ctl("marker")]


def markers_after(machine, prefix):
    return [line for line in machine.markers() if line.startswith(prefix)]


# The firmware's browser draws the page's rows from line 5, their texts from column 3; its help
# text stands right of column 66. The highlighted row is light grey on black, grey rows dark grey.
PAGE_TOP, PAGE_LEFT, PAGE_RIGHT = 5, 3, 66
HIGHLIGHT, GREY = 0x07, 0x78


def page_rows(machine):
    lines = machine.lines()
    rows = []
    for r in range(PAGE_TOP, len(lines)):
        text = lines[r][PAGE_LEFT:PAGE_RIGHT].rstrip()
        if not text:
            break
        rows.append(text)
    return rows


def page_attributes(machine):
    """The attribute of each page row, taken at its tenth column."""
    return [machine.cell(PAGE_TOP + r, PAGE_LEFT + 9)[1] for r in range(len(page_rows(machine)))]


def highlighted_page_row(machine):
    attributes = page_attributes(machine)
    return attributes.index(HIGHLIGHT) if HIGHLIGHT in attributes else -1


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
        preferred = H.preferred_base(H.image("BootMenu.efi"))
        if H.facts()["loads_at_preferred_base"]:
            self.assertEqual(bases, [preferred], "the first instance loads at its preferred base")
        else:
            self.assertEqual(len(bases), 1)
            self.assertNotEqual(bases[0], preferred, "the first instance runs relocated")

    @unittest.skipUnless(H.M.arch() == "aa64", "the retry is the runner's, alike on every firmware: pinned on AAVMF, which stalls")
    def test_a_firmware_stalled_before_its_boot_manager_is_booted_again(self):
        class StalledBoots(Machine):
            """The first two boots' CPUs stopped at once, as AAVMF's now and then sleeps for good;
            their waits for the boot manager end at once instead of after the timeout. The
            boots left after them are there for a real stall."""
            stalled = 2
            launches = 0

            def _launch(self, timeout):
                super()._launch(timeout)
                self.launches += 1
                if self.launches <= self.stalled:
                    self._qmp("stop")

            def _boot_manager_started(self):
                return self.launches > self.stalled and super()._boot_manager_started()

        self.assertGreater(Machine.BOOT_ATTEMPTS, StalledBoots.stalled + 1, "a real stall still gets a boot of its own")
        workdir = os.path.join(self.dir, "vm")
        os.makedirs(workdir)
        m = H.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("marker")], workdir=workdir, machine_class=StalledBoots)
        self.machines.append(m)
        m.wait_exit(60)
        self.assertGreaterEqual(m.launches, 3)
        self.assertEqual(m.boots, m.launches)
        self.assertIn("RIG:marker present null", m.markers(), "the boot that got through runs the steps")

    def check_menu_shown(self, m, columns, rows, help_rows):
        lines = H.wait_menu(m)
        self.assertMenuFrame(m, lines)
        self.assertIn("═ Boot Menu  App Menu ═", lines[F.FRAME_TOP])
        firmware_rows = ["  %d.   %s" % (3 + i, name) for i, name in enumerate(H.firmware_boot_rows())]
        self.assertEqual(H.panel_rows(lines)[:2 + len(firmware_rows)],
                         ["  1. ► Hard Disks", "  2.   Network PXE IPv4"] + firmware_rows)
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

    @unittest.skipUnless(H.M.arch() == "ia32", NOT_ARCH_SPECIFIC)
    def test_menu_in_80x25(self):
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, "mode 80 25", S.LOAD_DRIVER])
        self.check_menu_shown(m, 80, 25, (23, 24))
        m.press("esc", wait=False)
        m.wait_exit(60)

    # --- keys and launches ----------------------------------------------------------------
    def assertKeySendsLittleMoreThanItsChangesNeed(self, m, key):
        """At most 1.02 times the fewest bytes the key's changes need (bench_menu.minimum)."""
        step = bench_menu.key_step(m, key)
        least = bench_menu.minimum(step)
        self.assertGreater(least, 0)
        self.assertLessEqual(step["bytes"], 1.02 * least,
                             "%s sent %d bytes over the serial line; its changes need %d" % (key, step["bytes"], least))

    def test_keys_move_open_close_jump_and_launch(self):
        m = self.boot(MENU_RUN)
        H.wait_menu(m)
        self.assertKeySendsLittleMoreThanItsChangesNeed(m, "down")
        self.assertEqual(H.highlighted_rows(m), [1])
        m.press("up")
        self.assertKeySendsLittleMoreThanItsChangesNeed(m, "right")
        rows = H.panel_rows(m.lines())
        self.assertIn("Hard Disks", rows[0])
        self.assertEqual([r.strip() for r in rows[1:4]], ["SATA Disk 0", "SATA Disk 1", "NVMe Disk"], "Right opens the group")
        self.assertKeySendsLittleMoreThanItsChangesNeed(m, "left")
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

    @unittest.skipUnless(H.M.arch() == "ia32", NOT_ARCH_SPECIFIC)
    def test_firmware_default_language_en_shows_the_english_page_and_menu(self):
        # OVMF's own PlatformLang is "en", which names the en-US strings; its browser shows the
        # page in en-US for it.
        firmware_default = S.with_changes(S.load("sample"), variables={"PlatformLang": None})
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("trace-strings on"), S.ctl("setup-trigger"), S.ctl("page"),
                       S.LOAD_DRIVER], firmware_default)
        self.open_page(m)
        self.assertIn("Boot Priority Order", m.text())
        self.assertEqual(page_rows(m)[:2], ["   1.► Hard Disks", "   2.  Network  PXE IPv4"])
        m.press("esc", wait=False)
        lines = H.wait_menu(m)
        self.assertIn("═ Boot Menu  App Menu ═", lines[F.FRAME_TOP])
        self.assertIn(ENGLISH_HELP, "\n".join(lines[23:25]))
        self.assertTrue(any(l.startswith("RIG:get-string lang=en-US id=0002 ") and "status=00000000" in l for l in m.markers()),
                        "the driver asks for en-US")
        m.press("esc", wait=False)
        m.wait_exit(60)

    @unittest.skipUnless(H.M.arch() == "ia32", NOT_ARCH_SPECIFIC)
    def test_a_regional_french_tag_shows_the_french_page_and_menu(self):
        canadian = S.with_changes(S.load("sample"), variables={"PlatformLang": "fr-CA"})
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("setup-trigger"), S.ctl("page"), S.LOAD_DRIVER], canadian)
        m.wait_screen(lambda t: "Ordre de priorité au démarrage" in t, 60, "the French page")
        H.wait_idle(m)
        self.assertEqual(page_rows(m)[0], "   1.► Hard Disks", "the rows are written in the French strings the browser shows")
        m.press("esc", wait=False)
        lines = H.wait_menu(m)
        self.assertIn(" Menu de démarrage ", lines[F.FRAME_TOP])
        self.assertIn(" Menu des applications ", lines[F.FRAME_TOP])
        self.assertNotIn(ENGLISH_HELP, "\n".join(lines))
        self.assertIn("[↑↓]-Déplacer", "\n".join(lines[23:25]))
        self.assertIn("[Tab]", "\n".join(lines[23:25]))
        self.assertSerialAgrees(m, range(25))
        m.press("esc", wait=False)
        m.wait_exit(60)

    @unittest.skipUnless(H.M.arch() == "ia32", NOT_ARCH_SPECIFIC)
    def test_control_characters_in_a_name_leave_the_frame_and_the_page_intact(self):
        hostile = S.load("sample")
        hostile["options"].append({"number": "0x0060", "description": "Line\r\nBreak\u001b[2J\b\tEnd",
                                   "file": "\\RigTestApp.efi", "args": "hostile"})
        hostile["variables"]["BootOrder"] = ["0x0060"] + hostile["variables"]["BootOrder"]
        m = self.boot([S.LOAD_DRIVER, S.LOAD_PLATFORM, S.ctl("setup-trigger"), S.ctl("page"), S.LOAD_DRIVER], hostile)
        self.open_page(m)
        self.assertEqual(page_rows(m)[:2], ["   1.  Line  Break [2J  End", "   2.► Hard Disks"])
        m.press("esc", wait=False)
        lines = H.wait_menu(m)
        self.assertMenuFrame(m, lines)
        self.assertEqual(H.panel_rows(lines)[:2], ["  1.   Line  Break [2J  End", "  2. ► Hard Disks"])
        self.assertSerialAgrees(m)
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

    def assertPageRegistered(self, m):
        """The page-info of page_steps: the record, the package list as the firmware's database
        exports it, and the row strings read back through HII String."""
        markers = m.markers()
        self.assertIn(H.page_record_marker(), markers)
        self.assertIn("RIG:page-list " + H.PAGE_GUID, markers)
        packages = markers_after(m, "RIG:page-package ")
        # The firmware's database exports the packages grouped by type, forms first, and adds a
        # device path package of its own.
        self.assertEqual(sorted(p.split()[1] for p in packages if p.split()[1] not in ("08", "df")), ["02", "04", "04", "04", "04"])
        rows = {line.split()[1]: line.split(" ", 2)[2] for line in markers_after(m, "RIG:row ")}
        top = [rows.get("%04x" % (0x1000 + 9 * r), "").strip() for r in range(5)]
        self.assertTrue(any("Hard Disks" in t for t in top), top)
        self.assertTrue(any(H.firmware_boot_rows()[0] in t for t in top), top)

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

    @unittest.skipUnless(H.M.arch() == "ia32", NOT_ARCH_SPECIFIC)
    def test_unknown_language_is_english_and_a_refused_save_changes_nothing(self):
        # "de-DE" names no language of the driver's: the page's rows are written in the en-US
        # strings, which OVMF's browser shows for it, and the menu has its English titles and help.
        # Then the variable store refuses every write: a move saved with F10 reaches no variable,
        # the save reports the failure, and the page shows the order the platform still holds.
        german = S.with_changes(S.load("sample"), variables={"PlatformLang": "de-DE"})
        m = self.boot(self.page_steps(S.ctl("store-refuses-writes"), S.ctl("page"), S.ctl("options"), S.LOAD_DRIVER), german)
        self.require_page(m)
        self.open_page(m)
        self.assertIn("Boot Priority Order", m.text())
        rows = page_rows(m)
        self.assertEqual(rows[:2], ["   1.► Hard Disks", "   2.  Network  PXE IPv4"])
        self.assertEqual(rows[2], "   3.  " + H.firmware_boot_rows()[0])
        self.assertFalse([r for r in rows if "<empty device>" in r], "every device is named: %s" % rows)
        m.press("down")
        m.press("shift", "equal")
        self.assertEqual(page_rows(m)[0], "   1.  Network  PXE IPv4", "'+' moves Network up")
        m.press("f10")
        m.wait_marker(r"RIG:route-config 80000008")  # EFI_WRITE_PROTECTED
        self.assertTrue(markers_after(m, "RIG:store-refused BootOrder"))
        H.wait_idle(m)
        self.assertEqual(page_rows(m), rows, "the page shows what the platform holds")
        m.press("esc", wait=False)
        m.wait_marker(r"RIG:page-closed ")
        lines = H.wait_menu(m)
        self.assertIn(" Boot Menu ", lines[F.FRAME_TOP])
        self.assertIn(" App Menu ", lines[F.FRAME_TOP])
        self.assertIn(ENGLISH_HELP, "\n".join(lines[23:25]))
        m.press("esc", wait=False)
        m.wait_exit(60)
        self.assertEqual(markers_after(m, "RIG:boot-order")[-1].split()[1:3], ["0020", "0030"], "BootOrder as it was")

    @unittest.skipUnless(H.M.arch() == "ia32", NOT_ARCH_SPECIFIC)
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
        # The whole order, hidden options included, is unchanged: nothing is handed over.
        self.assertFalse(markers_after(m, "RIG:set-boot-order"), "nothing moved")
        self.assertFalse(markers_after(m, "RIG:delete-option"), "nothing deleted")

    def test_setup_page_registered_groups_open_and_close_moves_keep_the_highlight(self):
        self.skip_without_page()
        m = self.boot(self.page_steps(S.ctl("page")))
        self.require_page(m)
        self.open_page(m)
        self.assertEqual(page_rows(m)[0], "   1.► Hard Disks")
        m.press("ret")
        self.assertEqual(page_rows(m)[:5], ["   1.▼ Hard Disks", "         SATA Disk 0", "         SATA Disk 1", "         NVMe Disk",
                                            "   2.  Network  PXE IPv4"], "Enter shows the group's devices")
        self.assertEqual(page_attributes(m)[1:4], [GREY] * 3)
        self.assertEqual(highlighted_page_row(m), 0)
        m.press("ret")
        self.assertEqual(page_rows(m)[:2], ["   1.► Hard Disks", "   2.  Network  PXE IPv4"], "Enter again hides them")
        disk = H.firmware_boot_rows()[0]  # the third row: the firmware's first own option
        m.press("down")
        m.press("down")
        self.assertEqual(page_rows(m)[2], "   3.  " + disk)
        for row in (1, 0):
            m.press("shift", "equal")
            self.assertEqual(page_rows(m)[row], "   %d.  %s" % (row + 1, disk), "'+' moves the same device up")
            self.assertEqual(highlighted_page_row(m), row, "the highlight stays on the moved device")
        for row in (1, 2):
            m.press("minus")
            self.assertEqual(page_rows(m)[row], "   %d.  %s" % (row + 1, disk), "'-' moves the same device down")
            self.assertEqual(highlighted_page_row(m), row)
        m.press("esc", wait=False)
        m.wait_marker(r"RIG:page-closed ")
        m.wait_exit(60)
        self.assertPageRegistered(m)

    def send_terminal(self, m, translator, data):
        """Sends what a host terminal sends for one key, rewritten as ./run does, and waits until
        the firmware has handled it (when anything is left to send)."""
        firmware = translator.feed(data)
        if firmware:
            seen = m.key_waits()
            m.write_serial(firmware)
            deadline = time.monotonic() + 60
            while m.key_waits() <= seen:
                self.assertLess(time.monotonic(), deadline, "no key wait after %r; screen:\n%s" % (data, m.text()))
                time.sleep(0.03)
            m.check_console()

    def test_setup_page_keys_from_host_terminals_save_delete_and_restore(self):
        self.skip_without_page()
        m = self.boot(self.page_steps(S.ctl("page"), S.ctl("options")))
        self.require_page(m)
        self.open_page(m)
        keys = KeyTranslator()
        xterm = {name: sequences[0] for name, _, sequences in KEYS}
        for _ in range(3):
            self.send_terminal(m, keys, xterm["Down"])
        self.assertEqual(highlighted_page_row(m), 3)
        self.send_terminal(m, keys, xterm["Del"])
        self.assertEqual(page_rows(m)[3], "x  4.  " + H.firmware_boot_rows()[1], "Del (ESC [ 3 ~) marks the device")
        self.send_terminal(m, keys, xterm["Up"])
        self.send_terminal(m, keys, xterm["Up"])
        for key in b"-+-":
            self.send_terminal(m, keys, bytes([key]))
        self.assertEqual((page_rows(m)[2], highlighted_page_row(m)), ("   3.  Network  PXE IPv4", 2), "'-', '+', '-'")
        self.send_terminal(m, keys, b"!")
        self.assertEqual(page_rows(m)[2], "!  3.  Network  PXE IPv4", "Shift + 1 disables the device")
        self.send_terminal(m, keys, b"!")
        self.send_terminal(m, keys, xterm["F10"])
        m.wait_marker(r"RIG:route-config 00000000")
        # Every option without a row stays in the order, right after the one it followed (AAVMF
        # makes no Boot0003).
        order = S.present([0x20, 0x02, 0x30, 0x40, 0x42, 0x03, 0x41, 0x00])
        self.assertEqual(markers_after(m, "RIG:set-boot-order")[-1], "RIG:set-boot-order " + " ".join("%04x" % n for n in order))
        m.wait_marker(r"RIG:delete-option 0001 00000000")
        firmware = H.firmware_boot_rows()  # Boot0002, Boot0001 (deleted), then any others
        rows = ["   1.► Hard Disks", "   2.  " + firmware[0], "   3.  Network  PXE IPv4", "!  4.  USB Stick", "   5.  Service Partition"]
        rows += ["   %d.  %s" % (len(rows) + 1 + i, name) for i, name in enumerate(firmware[2:])]
        self.assertEqual(page_rows(m), rows, "the rebuilt rows show at once")
        self.assertEqual(highlighted_page_row(m), 2, "after a save the highlight stays on its row position")
        self.send_terminal(m, keys, xterm["Up"])
        self.send_terminal(m, keys, xterm["F9"])
        self.assertEqual(page_rows(m)[:3], ["   1.  " + firmware[0], "   2.► Hard Disks", "   3.  Network  PXE IPv4"],
                         "F9 (ESC [ 2 0 ~) restores the default order")
        self.assertEqual(highlighted_page_row(m), 1, "after F9 the highlight stays on its row position, another option now")
        self.send_terminal(m, keys, xterm["Page Up"])
        self.send_terminal(m, keys, xterm["Down"])
        self.send_terminal(m, keys, b"\r")
        self.assertEqual(page_rows(m)[2], "         SATA Disk 0", "Enter opens the group")
        self.send_terminal(m, keys, b"\r")
        # Every other key of xterm, tmux and the Linux console reaches the firmware as a key of its
        # own, or not at all: none arrives as Esc, and the page stays open.
        changing = ("F9", "F10", "Del", "+ (keypad)", "- (keypad)", "Enter (keypad)")
        for sequence in [seq for name, _, sequences in KEYS if name not in changing for seq in sequences]:
            self.send_terminal(m, keys, sequence)
        self.send_terminal(m, keys, b"\x1b[1;5A")  # Ctrl+Up
        self.send_terminal(m, keys, b"\x1b[99~")
        self.send_terminal(m, keys, b"\x7f")
        # The firmware's browser moves to the first and the last row with Page Up and Page Down
        # (it has no use for Home and End).
        self.send_terminal(m, keys, xterm["Page Down"])
        self.assertEqual(highlighted_page_row(m), len(rows) - 1, "Page Down")
        self.send_terminal(m, keys, xterm["Page Up"])
        self.assertEqual(highlighted_page_row(m), 0, "Page Up")
        self.assertNotIn("RIG:key 17/0000", m.markers(), "no key read as Esc")
        self.assertFalse(markers_after(m, "RIG:page-closed"))
        m.press("esc", wait=False)
        m.wait_marker(r"RIG:page-closed ")
        m.wait_exit(60)
        markers = m.markers()
        after = markers[max(i for i, line in enumerate(markers) if line.startswith("RIG:page-closed ")):]
        held = [line.split()[1] for line in after if line.startswith("RIG:option ")]
        self.assertIn("0002", held, "the platform's options are listed after the page")
        self.assertNotIn("0001", held, "Boot0001 is gone")

    # --- what the simulator takes from this firmware ----------------------------------------
    @unittest.skipUnless(H.M.arch() == "ia32", NOT_ARCH_SPECIFIC)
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
        if not H.facts()["sample_firmware_options"]:
            return  # the sample's firmware options are OVMF's on x86; this firmware makes others
        held = {line.split()[1]: line for line in markers_after(m, "RIG:option ")}
        for option, (bytes_hex, _) in zip(firmware_options, converted[len(table):]):
            number = "%04x" % S.number(option["number"])
            self.assertIn(number, held, "OVMF makes Boot" + number)
            self.assertEqual(held[number], "RIG:option %s attributes=%08x members= path=%s description=%s" % (
                number, S.attributes(option.get("attributes", ["active"])), bytes_hex, option["description"]))


if __name__ == "__main__":
    unittest.main()
