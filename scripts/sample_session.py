#!/usr/bin/env python3
"""Runs Velquorin on the bundled sample, in a real window, as a user would.

    sample_session.py PROGRAM                       the window on $DISPLAY, until the user closes it
    sample_session.py PROGRAM --screenshot OUT.png  under a private Xvfb: waits for the scan, saves
                                                    a picture of the window, closes it, exits 0

Either way the session serves sample/ on 127.0.0.1 (a free port), builds the sample applications
tree for the platform stand-ins, and gives the program a home folder of its own whose
Library/Velquorin/config.xml points at that server. The stand-ins come first on PATH, among them an
xdg-open that records what the desktop was asked to open instead of opening it. The session's
folder (home, log, console output) is kept and its place printed.

The end-to-end test imports this module and drives the same session.
"""

import argparse
import array
import ctypes
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(ROOT, "sample")
PLATFORM = os.path.join(ROOT, "tests", "platform")
DESKTOP = os.path.join(ROOT, "tests", "e2e", "desktop")
TEST_SERVER = os.path.join(ROOT, "tests", "support", "test_server.py")

WINDOW_TITLE = r"^Velquorin v"
WAIT_TITLE = r"^Veuillez patienter$"

# Row colours of the configuration written below, by colour key.
COLOURS = {
    "base": (0xD4, 0xD4, 0xD4),
    "down": (0xFF, 0xDA, 0xDA),
    "equal": (0xDA, 0xFF, 0xDA),
    "up": (0xDA, 0xDA, 0xFF),
}
# The download button's face, from the table cell's style sheet.
BUTTON_FACE = (0xD0, 0xD0, 0xD0)

CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<root>
    <color>
        <base>#d4d4d4</base>
        <down>#ffdada</down>
        <equal>#daffda</equal>
        <up>#dadaff</up>
    </color>
    <webconfig>
        <baseURL>{base_url}</baseURL>
        <csvPath>config/01_MacOS.csv</csvPath>
        <csvSeparator>,</csvSeparator>
        <softPath>data/software/macos/</softPath>
    </webconfig>
    <localconfig>
        <downloadFolder>~/Downloads</downloadFolder>
    </localconfig>
</root>
"""


class SessionError(Exception):
    pass


def wait_until(condition, timeout, what, detail=None):
    """Polls condition until it returns something true; fails with what (and detail()) on time-out."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            message = "timed out after %gs waiting for %s" % (timeout, what)
            if detail:
                message += "\n" + detail()
            raise SessionError(message)
        time.sleep(0.1)


def end_process(process):
    """Asks a child to end, then kills it if it has not within 10 s."""
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def rgb(colour):
    red, green, blue = colour
    return red << 16 | green << 8 | blue


class Image:
    """A picture: width, height and rows of pixels, each pixel an int 0xRRGGBB."""

    def __init__(self, width, height, rows):
        self.width = width
        self.height = height
        self.rows = rows

    def count(self, y, colour):
        """How many pixels of line y have exactly this colour."""
        return self.rows[y].count(rgb(colour))

    def runs(self, y, colour):
        """The [x0, x1) runs of line y in exactly this colour."""
        value = rgb(colour)
        runs, start = [], None
        for x, pixel in enumerate(self.rows[y] + [None]):
            if pixel == value and start is None:
                start = x
            elif pixel != value and start is not None:
                runs.append((start, x))
                start = None
        return runs

    def crop(self, x, y, width, height):
        return Image(width, height, [row[x:x + width] for row in self.rows[y:y + height]])

    def find(self, part):
        """The (x, y) where part appears in this picture pixel for pixel, or None."""
        first = part.rows[0]
        for y in range(self.height - part.height + 1):
            row = self.rows[y]
            for x in range(self.width - part.width + 1):
                if row[x:x + part.width] != first:
                    continue
                if all(self.rows[y + i][x:x + part.width] == part.rows[i]
                       for i in range(1, part.height)):
                    return x, y
        return None

    def save_png(self, path):
        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        raw = bytearray()
        for row in self.rows:
            packed = array.array("I", row)
            if sys.byteorder == "little":
                packed.byteswap()
            # Big-endian 0x00RRGGBB is 0, R, G, B: keep the last three bytes of each pixel.
            data = packed.tobytes()
            line = bytearray(3 * self.width)
            line[0::3], line[1::3], line[2::3] = data[1::4], data[2::4], data[3::4]
            raw += b"\x00" + line
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
        partial = path + ".part"
        with open(partial, "wb") as handle:
            handle.write(data)
        os.replace(partial, path)


def read_png(path):
    """The picture of a PNG file as save_png writes it (8-bit RGB, no filtering)."""
    with open(path, "rb") as handle:
        data = handle.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SessionError("%s is not a PNG file" % path)
    position, width, height, compressed = 8, 0, 0, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if (depth, colour) != (8, 2):
                raise SessionError("%s is not an 8-bit RGB picture" % path)
        elif kind == b"IDAT":
            compressed += body
    raw = zlib.decompress(compressed)
    stride = 3 * width + 1
    rows = []
    for y in range(height):
        if raw[y * stride] != 0:
            raise SessionError("%s uses PNG line filters, which this reader does not undo" % path)
        line = raw[y * stride + 1:(y + 1) * stride]
        rows.append([line[x] << 16 | line[x + 1] << 8 | line[x + 2] for x in range(0, 3 * width, 3)])
    return Image(width, height, rows)


def read_xwd(data):
    """The picture of an xwd dump of a TrueColor window (24 or 32 bits per pixel)."""
    fields = struct.unpack(">25I", data[:100])
    (header_size, _version, pixmap_format, _depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask,
     blue_mask, _bits_rgb, _entries, ncolors) = fields[:20]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32):
        raise SessionError("unexpected xwd picture (format %d, %d bits per pixel)"
                           % (pixmap_format, bits_per_pixel))
    offset = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    common = (step == 4 and (red_mask, green_mask, blue_mask) == (0xFF0000, 0xFF00, 0xFF))

    def shift(mask):
        return (mask & -mask).bit_length() - 1
    shifts = [(mask, shift(mask)) for mask in (red_mask, green_mask, blue_mask)]
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * step]
        if common:
            # Whole 32-bit pixels at once, the padding byte cleared.
            packed = array.array("I", line)
            if order != sys.byteorder:
                packed.byteswap()
            rows.append([value & 0xFFFFFF for value in packed])
            continue
        row = []
        for x in range(width):
            value = int.from_bytes(line[x * step:x * step + step], order)
            red, green, blue = ((value & mask) >> s for mask, s in shifts)
            row.append(red << 16 | green << 8 | blue)
        rows.append(row)
    return Image(width, height, rows)


class Display:
    """An X display: a private Xvfb, or the user's own."""

    def __init__(self, name=None, log=None):
        self.process = None
        if name is None:
            read_end, write_end = os.pipe()
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=log, stderr=log, stdin=subprocess.DEVNULL)
            os.close(write_end)
            with os.fdopen(read_end) as pipe:
                number = pipe.readline().strip()
            if not number:
                self.process.kill()
                raise SessionError("Xvfb did not start")
            name = ":" + number
        self.name = name

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if check and result.returncode != 0:
            raise SessionError("xdotool %s failed: %s" % (" ".join(map(str, args)),
                                                          result.stderr.strip()))
        return result

    def visible_windows(self, title):
        result = self.xdotool("search", "--onlyvisible", "--name", title, check=False)
        return [int(w) for w in result.stdout.split()]

    def window_names(self):
        """Titles of every visible window, for failure messages."""
        names = []
        for window in self.visible_windows("."):
            name = self.xdotool("getwindowname", window, check=False).stdout.strip()
            names.append("%s (0x%x)" % (name, window))
        return ", ".join(names) or "none"

    def capture(self, window):
        result = subprocess.run(["xwd", "-silent", "-id", str(window)], env=self.env(),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise SessionError("xwd failed: " + result.stderr.decode(errors="replace").strip())
        return read_xwd(result.stdout)

    def click(self, window, x, y):
        self.xdotool("mousemove", "--window", window, x, y, "click", "1")

    def close_window(self, window):
        """Asks the window to close, as a window manager does for the title bar's close button."""
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

        class Event(ctypes.Union):
            _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise SessionError("cannot open display " + self.name)
        try:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.xclient.format = 32
            event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.xclient.data[1] = 0  # CurrentTime
            x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def stop(self):
        end_process(self.process)


class SampleServer:
    """The test server serving sample/ on 127.0.0.1."""

    def __init__(self, log):
        self.process = subprocess.Popen(
            [sys.executable, TEST_SERVER, "--root", SAMPLE], stdout=subprocess.PIPE,
            stderr=log, stdin=subprocess.DEVNULL, text=True)
        port = self.process.stdout.readline().strip()
        if not port.isdigit():
            self.stop()
            raise SessionError("the sample server did not start")
        self.url = "http://127.0.0.1:%s/" % port
        self.requests = []
        # Its request lines are read as they come, so that its output never fills up.
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            if line.startswith("REQUEST "):
                self.requests.append(line[len("REQUEST "):].rstrip("\n"))

    def stop(self):
        end_process(self.process)


class Session:
    """The sample server, the applications tree, a home folder and the program in a window."""

    def __init__(self, program, folder=None, display=None):
        self.program = os.path.abspath(program)
        self.folder = folder or tempfile.mkdtemp(prefix="velquorin-sample-")
        self.home = os.path.join(self.folder, "home")
        self.fixture = os.path.join(self.folder, "fixture")
        self.downloads = os.path.join(self.home, "Downloads")
        self.log_path = os.path.join(self.home, "Library", "Velquorin", "velquorin.log")
        self.config_path = os.path.join(self.home, "Library", "Velquorin", "config.xml")
        self.console_path = os.path.join(self.folder, "console.txt")
        self.open_record = os.path.join(self.folder, "open-requests.txt")
        self.process = None
        self.window = None
        self.server = None
        self.display = None
        self._aux_log = open(os.path.join(self.folder, "services.txt"), "ab")
        try:
            self.server = SampleServer(self._aux_log)
            self._build_tree()
            self._build_home()
            self.display = Display(display, self._aux_log)
        except BaseException:
            self.stop()
            raise

    def _build_tree(self):
        subprocess.run([sys.executable, os.path.join(PLATFORM, "make_fixture.py"), self.fixture,
                        os.path.join(SAMPLE, "applications.json")], check=True)

    def _build_home(self):
        os.makedirs(os.path.dirname(self.config_path), exist_ok=True)
        os.makedirs(self.downloads, exist_ok=True)
        with open(self.config_path, "w", encoding="utf-8") as handle:
            handle.write(CONFIG.format(base_url=self.server.url))

    def environment(self):
        env = self.display.env()
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE"):
            env.pop(name, None)
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env.update({
            "HOME": self.home,
            "PATH": PLATFORM + os.pathsep + DESKTOP + os.pathsep + env.get("PATH", ""),
            "VELQUORIN_FIXTURE_ROOT": self.fixture,
            "VELQUORIN_OPEN_RECORD": self.open_record,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
        })
        return env

    def start(self):
        console = open(self.console_path, "wb")
        self.process = subprocess.Popen([self.program], env=self.environment(), cwd=self.home,
                                        stdout=console, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
        console.close()

    def log_lines(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as handle:
                return handle.read().splitlines()
        except OSError:
            return []

    def open_requests(self):
        """Local paths the desktop was asked to open, in order."""
        try:
            with open(self.open_record, encoding="utf-8") as handle:
                lines = handle.read().splitlines()
        except OSError:
            return []
        paths = []
        for line in lines:
            url = urllib.parse.urlsplit(line)
            paths.append(urllib.parse.unquote(url.path) if url.scheme == "file" else line)
        return paths

    def describe(self):
        state = "running" if self.process and self.process.poll() is None else \
            "ended with %s" % (self.process.returncode if self.process else "-")
        tail = "\n".join(self.log_lines()[-15:])
        return ("program %s; visible windows: %s\nlast log lines:\n%s"
                % (state, self.display.window_names(), tail))

    def _check_running(self):
        if self.process.poll() is not None:
            raise SessionError("the program ended with %d\n%s"
                               % (self.process.returncode, self.describe()))

    def wait_for_log(self, pattern, count=1, timeout=60):
        """Waits until count log lines match the regular expression; returns the matches."""
        regex = re.compile(pattern)

        def found():
            self._check_running()
            matches = [m for m in map(regex.search, self.log_lines()) if m]
            return matches if len(matches) >= count else None
        return wait_until(found, timeout, "log line /%s/ x%d" % (pattern, count), self.describe)

    def wait_for_window(self, timeout=60):
        def found():
            self._check_running()
            windows = self.display.visible_windows(WINDOW_TITLE)
            return windows[0] if windows else None
        self.window = wait_until(found, timeout, "the main window", self.describe)
        return self.window

    def wait_until_idle(self, scans, timeout=90):
        """Waits until scans scans have ended and the wait dialog is gone."""
        self.wait_for_log(r"SysProfiler - data updated \(execution duration: ", scans, timeout)

        def idle():
            self._check_running()
            return not self.display.visible_windows(WAIT_TITLE)
        wait_until(idle, timeout, "the wait dialog to close", self.describe)

    def capture(self):
        return self.display.capture(self.window)

    def close(self, timeout=60):
        """Closes the window as its close button does; returns the program's exit code."""
        self.display.close_window(self.window)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise SessionError("the program did not end after its window was closed\n"
                               + self.describe())

    def stop(self):
        end_process(self.process)
        if self.display:
            self.display.stop()
        if self.server:
            self.server.stop()
        self._aux_log.close()


def row_bands(image, min_width=200):
    """The table's coloured rows from top to bottom: (state, top, bottom) with bottom exclusive.
    A line belongs to a row when at least min_width of its pixels have one of the row colours."""
    bands = []
    for y in range(image.height):
        state = next((name for name, colour in COLOURS.items()
                      if image.count(y, colour) >= min_width), None)
        if state and bands and bands[-1][0] == state and bands[-1][2] == y:
            bands[-1] = (state, bands[-1][1], y + 1)
        elif state:
            bands.append((state, y, y + 1))
    return bands


def download_button(image, band):
    """The centre of the download button in a row band: the last run of the button's face."""
    _state, top, bottom = band
    middle = (top + bottom) // 2
    runs = [run for run in image.runs(middle, BUTTON_FACE) if run[1] - run[0] >= 4]
    if not runs:
        raise SessionError("no download button in the row at y %d..%d" % (top, bottom))
    x0, x1 = runs[-1]
    return (x0 + x1) // 2, middle


def window_mode(program):
    session = Session(program, display=os.environ["DISPLAY"])
    print("Sample catalogue: %sconfig/01_MacOS.csv" % session.server.url)
    print("Home folder of this session: %s" % session.home)
    print("Log: %s" % session.log_path)
    print("Close the window to end the session.", flush=True)
    seen = 0
    try:
        session.start()
        while session.process.poll() is None:
            requests = session.open_requests()
            for path in requests[seen:]:
                print("The desktop was asked to open: %s" % path, flush=True)
            seen = len(requests)
            time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    finally:
        session.stop()
    print("Log: %s" % session.log_path)
    return 0


def screenshot_mode(program, output):
    session = Session(program)
    try:
        session.start()
        session.wait_for_window()
        session.wait_until_idle(scans=1)

        def coloured():
            shown = {band[0] for band in row_bands(session.capture())}
            return shown == set(COLOURS)
        wait_until(coloured, 60, "every row colour in the window", session.describe)
        image = session.capture()
        os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
        image.save_png(output)
        code = session.close()
        if code != 0:
            raise SessionError("the program ended with %d" % code)
    except SessionError as error:
        session.stop()
        print("sample_session.py: %s" % error, file=sys.stderr)
        print("Log: %s" % session.log_path, file=sys.stderr)
        return 1
    session.stop()
    print("Screenshot: %s" % os.path.abspath(output))
    print("Log: %s" % session.log_path)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the built velquorin executable")
    parser.add_argument("--screenshot", metavar="OUT.png",
                        help="run under a private Xvfb and save a picture of the window")
    options = parser.parse_args()
    if options.screenshot:
        return screenshot_mode(options.program, options.screenshot)
    if not os.environ.get("DISPLAY"):
        parser.error("no DISPLAY: use --screenshot OUT.png")
    return window_mode(options.program)


if __name__ == "__main__":
    sys.exit(main())
