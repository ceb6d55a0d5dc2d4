#!/usr/bin/env python3
"""The main job seen from outside: the built program in a real window under Xvfb, on the sample
catalogue served on 127.0.0.1, the platform stand-ins first on PATH and an xdg-open that records
what the desktop was asked to open. The steps run in order, as one user session:

    test_1  the log's start-up lines
    test_2  the scan and match lines
    test_3  the row colours in a picture of the window
    test_3a the table as the committed reference picture shows it, to the pixel
    test_4  a click on a package's download button: the file saved, the desktop asked to open it
    test_5  a click on the ZIP row: the native item chosen, the ZIP and work folder gone
    test_6  the window closed: the program ends cleanly

    test_main_job.py --program PATH/TO/velquorin
"""

import argparse
import os
import platform
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import sample_session  # noqa: E402
from sample_session import SAMPLE, row_bands, download_button, wait_until  # noqa: E402

PROGRAM = None
VERSION = "26.3.0"
# The table of the default view (frame, header and the sample's rows, nothing hovered), as the window
# showed it when its rows were built of widgets: what the table shows is unchanged since.
TABLE_REFERENCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "table-reference.png")
TIMEOUT = 120

# The sample catalogue's rows in order, with the state that the sample applications tree gives them.
ROWS = [
    ("Quillmark", "down"),
    ("Corvid Terminal", "equal"),
    ("Lumen Synth", "down"),
    ("Fennel Reader", "up"),
    ("Tessellate", "base"),
    ("Gossamer FTP", "down"),
    ("Pinwheel Clock", "equal"),
    ("Ember Capture", "equal"),
    ("Sorrel Calendar", "base"),
    ("Kestrel Photo", "up"),
    ("Oakum Player", "down"),
    ("Marrow Backup", "base"),
    ("Wicker Notes", "equal"),
    ("Velquorin", "equal"),
]

# What each installed entry is matched to, with the version read from its bundle.
MATCHES = {
    "Quillmark": "'Quillmark' v5.1.2",
    "Corvid Terminal": "'Corvid Terminal' v3.4.0",
    "Fennel Reader": "'Fennel Reader' v2.0",
    "Gossamer FTP": "'Gossamer FTP' v4.9.3",
    "Pinwheel Clock": "'Pinwheel Clock' v3.2",
    "Ember Capture": "'Ember Capture' v1.0.3",
    "Kestrel Photo": "'Kestrel Photo' v7.1",
    "Oakum Player": "'Oakum Player' v12.4.0",
    "Wicker Notes": "'Wicker Notes' v4.4",
    "Velquorin": "'Velquorin' v" + VERSION,
}

STAMP = r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d "


def info(text):
    return STAMP + r"\[INFO\] " + text


def native_architecture():
    return "arm64" if platform.machine() in ("arm64", "aarch64") else "x86_64"


def sample_file(name):
    with open(os.path.join(SAMPLE, "data", "software", "macos", name), "rb") as handle:
        return handle.read()


class MainJob(unittest.TestCase):
    session = None

    @classmethod
    def setUpClass(cls):
        cls.session = sample_session.Session(PROGRAM)
        try:
            cls.session.start()
            cls.session.wait_for_window(TIMEOUT)
            cls.session.wait_until_idle(scans=1, timeout=TIMEOUT)
        except BaseException:
            cls.session.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()

    def lines(self):
        return self.session.log_lines()

    def assertLogged(self, pattern, lines=None):
        lines = self.lines() if lines is None else lines
        regex = re.compile(pattern)
        found = [line for line in lines if regex.search(line)]
        self.assertTrue(found, "no log line matches /%s/; the log:\n%s" % (pattern, "\n".join(lines)))
        return found

    def rows_shown(self):
        return [band[0] for band in row_bands(self.session.capture())]

    def click_download(self, name):
        index = [row[0] for row in ROWS].index(name)
        image = self.session.capture()
        bands = row_bands(image)
        self.assertEqual(len(bands), len(ROWS), "rows shown: %s" % [b[0] for b in bands])
        x, y = download_button(image, bands[index])
        self.session.display.click(self.session.window, x, y)

    def test_1_start_up_lines(self):
        lines = self.lines()
        self.assertRegex(lines[0], r"^=== Velquorin %s — \d{4}-\d\d-\d\d \d\d:\d\d:\d\d ===$"
                         % VERSION)
        banner = [
            "Velquorin START",
            "Author: ",
            "Mail: ",
            r"Version: %s \(Build on [A-Z][a-z]{2} \d{1,2} \d{4}\)$" % VERSION,
            r"Based on Qt \d+\.\d+\.\d+$",
            "CPU Architecture: %s$" % native_architecture(),
            "OS: ",
        ]
        self.assertGreaterEqual(len(lines), 1 + len(banner), "\n".join(lines))
        for line, text in zip(lines[1:], banner):
            self.assertRegex(line, info(text))
        self.assertNotIn("_", lines[2], "the maker's name is shown with spaces")
        url = self.session.server.url
        self.assertLogged(info("Config - Base URL: %s$" % url.replace(".", r"\.")))
        self.assertLogged(info(r"Config - CSV: config/01_MacOS\.csv$"))
        self.assertLogged(info("Config - Download folder: ~/Downloads$"))
        self.assertRegex(self.session.display.xdotool("getwindowname", self.session.window)
                         .stdout.strip(), r"^Velquorin v%s$" % VERSION)

    def test_2_scan_and_match_lines(self):
        lines = self.lines()
        fixture = self.session.fixture + "/Applications/"
        self.assertLogged(info("SysProfiler - New thread start$"), lines)
        self.assertLogged(info("SysProfiler \\[find\\] — 15 apps found$"), lines)
        listed = [line for line in lines if "[INFO]   + " in line]
        self.assertEqual(len(listed), 15, "\n".join(listed))
        self.assertIn("  + Ember Capture (%sUtilities/Ember Capture.app)" % fixture,
                      "\n".join(listed))
        self.assertLogged(info(r"SysProfiler - data updated \(execution duration: [0-9.e-]+s\)$"),
                          lines)

        for name, match in MATCHES.items():
            self.assertIn("Profiler - '%s' → matched %s" % (name, match), "\n".join(lines))
        synth = self.assertLogged(info("Profiler - 'Lumen Synth' → 2 candidates: "), lines)[0]
        self.assertTrue(synth.endswith("] → matched 'Lumen Synth 2' v2.0.1"), synth)
        self.assertIn("'Lumen Synth' v1.36", synth)
        self.assertIn("'Lumen Synth 2' v2.0.1", synth)
        for name in ("Tessellate", "Sorrel Calendar", "Marrow Backup"):
            self.assertLogged(STAMP + r"\[WARNING\] Profiler - '%s' → NOT FOUND in system$" % name,
                              lines)
        # The binary property list is read through plutil.
        self.assertLogged(info("XML parsing failed for %sOakum Player.app/Contents/Info.plist, "
                               r"trying plutil\.\.\.$" % fixture), lines)
        # The ignored catalogue line is never matched.
        self.assertFalse([line for line in lines if "'Driftwood Sync'" in line])

    def test_3_row_colours(self):
        expected = [state for _name, state in ROWS]
        shown = []

        def matches():
            shown[:] = self.rows_shown()
            return shown == expected
        try:
            wait_until(matches, 30, "the row colours")
        except sample_session.SessionError:
            self.session.capture().save_png(os.path.join(self.session.folder, "rows.png"))
            self.fail("rows shown %s, expected %s (picture in %s)"
                      % (shown, expected, self.session.folder))

    def test_3a_table_as_before(self):
        reference = sample_session.read_png(TABLE_REFERENCE)
        found = []

        def shown():
            found[:] = [self.session.capture()]
            return found[0].find(reference)
        try:
            wait_until(shown, 30, "the table of the reference picture")
        except sample_session.SessionError:
            path = os.path.join(self.session.folder, "table.png")
            found[0].save_png(path)
            self.fail("the window does not show the table of %s anywhere (picture in %s)"
                      % (TABLE_REFERENCE, path))

    def test_4_download_package(self):
        name = "CorvidTerminal-3.4.0.pkg"
        path = os.path.join(self.session.downloads, name)
        self.click_download("Corvid Terminal")
        self.session.wait_for_log(info(r"Download - 'Corvid Terminal' → %sdata/software/macos/%s$"
                                       % (self.session.server.url, name)), timeout=TIMEOUT)
        self.session.wait_for_log(info("Download - Saved: %s$" % path), timeout=TIMEOUT)
        self.session.wait_for_log(info("Install - Launching: %s$" % path), timeout=TIMEOUT)
        wait_until(lambda: path in self.session.open_requests(), TIMEOUT,
                   "the open request for " + path, self.session.describe)
        with open(path, "rb") as handle:
            self.assertEqual(handle.read(), sample_file(name))
        self.assertEqual(self.session.open_requests(), [path])
        # A rescan follows the hand-over.
        self.session.wait_until_idle(scans=2, timeout=TIMEOUT)

    def test_5_download_archive(self):
        native = native_architecture()
        foreign = "x86_64" if native == "arm64" else "arm64"
        archive = os.path.join(self.session.downloads, "Quillmark-5.2.0.zip")
        work = os.path.join(self.session.downloads, ".velquorin_extract")
        chosen = os.path.join(self.session.downloads, "Quillmark-5.2.0-%s.pkg" % native)
        self.click_download("Quillmark")
        self.session.wait_for_log(info("Download - Saved: %s$" % archive), timeout=TIMEOUT)
        started = self.session.wait_for_log(info("Extract - Starting: Quillmark-5.2.0.zip → (.+)$"),
                                            timeout=TIMEOUT)[0]
        self.assertTrue(started.group(1) == work or started.group(1).startswith(work + "/"),
                        "the archive is unpacked in the work folder %s: %s" % (work, started.group(0)))
        self.session.wait_for_log(info("Extract - Done$"), timeout=TIMEOUT)
        wait_until(lambda: chosen in self.session.open_requests(), TIMEOUT,
                   "the open request for " + chosen, self.session.describe)

        lines = self.lines()
        self.assertLogged(info(r"Extract - 2 candidate\(s\) found:$"), lines)
        self.assertLogged(info(r"  ★ \[score 2\] Quillmark-5\.2\.0-%s\.pkg$" % native), lines)
        self.assertLogged(info(r"  ✗ \[score -1\] Quillmark-5\.2\.0-%s\.pkg$" % foreign), lines)
        self.assertLogged(info(r"Extract - Selected: Quillmark-5\.2\.0-%s\.pkg$" % native), lines)
        self.assertLogged(info("Install - Launching: %s$" % chosen), lines)
        extraction = [line for line in lines if "] Extract - " in line or "[score " in line]
        self.assertFalse([line for line in extraction if "Uninstall" in line or "/._" in line
                          or "] ._" in line],
                         "the uninstaller and the archive's metadata are never candidates")

        with open(chosen, "rb") as handle:
            self.assertIn(b"Quillmark 5.2.0", handle.read())
        wait_until(lambda: not os.path.exists(archive) and not os.path.exists(work), TIMEOUT,
                   "the archive and the work folder to go",
                   lambda: "left in the download folder: %s" % os.listdir(self.session.downloads))
        self.assertEqual(sorted(os.listdir(self.session.downloads)),
                         sorted(["CorvidTerminal-3.4.0.pkg", os.path.basename(chosen)]))
        self.assertEqual(self.session.open_requests()[-1], chosen)
        self.session.wait_until_idle(scans=3, timeout=TIMEOUT)

    def test_6_close_window(self):
        self.assertEqual(self.session.close(TIMEOUT), 0)
        with open(self.session.console_path, encoding="utf-8", errors="replace") as handle:
            console = handle.read()
        self.assertNotIn("QThread: Destroyed while thread", console)


def main():
    global PROGRAM
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    options = parser.parse_args()
    PROGRAM = os.path.abspath(options.program)

    suite = unittest.defaultTestLoader.loadTestsFromTestCase(MainJob)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    folder = MainJob.session.folder if MainJob.session else None
    if folder and result.wasSuccessful():
        shutil.rmtree(folder, ignore_errors=True)
    elif folder:
        print("The session's folder (log, console, pictures) is kept: %s" % folder)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
