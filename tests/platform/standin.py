"""Shared pieces of the platform stand-ins (find, mdfind, system_profiler, plutil).

Environment:
  VELQUORIN_FIXTURE_ROOT   a folder holding Applications/ (built by make_fixture.py)
  VELQUORIN_FIXTURE_DELAY  seconds to sleep before printing (default 0)
"""

import os
import sys
import time

APPLICATIONS = "/Applications"


def fixture_applications():
    """The fixture's Applications folder, or the real one when no fixture is set."""
    root = os.environ.get("VELQUORIN_FIXTURE_ROOT", "")
    if not root:
        return APPLICATIONS
    return root.rstrip("/") + APPLICATIONS


def map_path(path):
    """/Applications and paths below it, moved into the fixture tree."""
    if path == APPLICATIONS or path.startswith(APPLICATIONS + "/"):
        return fixture_applications() + path[len(APPLICATIONS):]
    return path


def delay():
    value = os.environ.get("VELQUORIN_FIXTURE_DELAY", "")
    try:
        seconds = float(value) if value else 0.0
    except ValueError:
        seconds = 0.0
    if seconds > 0:
        time.sleep(seconds)


def load_plist(path):
    """The property list at path (XML or binary), or None when missing or unreadable."""
    import plistlib  # only the tools that read lists pay for it

    try:
        with open(path, "rb") as handle:
            return plistlib.load(handle)
    except Exception:  # a missing file, and parse errors of either format, of every kind
        return None


def write_line(text):
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape") + b"\n")


def fail(tool, message, code=1):
    sys.stderr.write("%s: %s\n" % (tool, message))
    sys.exit(code)
