#!/usr/bin/env python3
"""Builds a tree of application bundles for the platform stand-ins.

  make_fixture.py ROOT BUNDLES.json  ROOT/Applications/... from a JSON list of bundles
                                    (BUNDLES.json "-" reads standard input)
  make_fixture.py ROOT --bench N    N bundles for benchmarks

A bundle of the list:
  {"path": "Utilities/Tallow Notes.app", "short": "2.4.1 (118)", "long": "2.4.1", "plist": "xml"}
"path" is relative to Applications/ (a helper nested in a bundle is just a longer path);
"short" and "long" are CFBundleShortVersionString and CFBundleLongVersionString, each key absent
when omitted; "plist" is "xml" (default), "binary", "malformed" (an XML list cut off before its
first value) or "missing" (Contents/ without Info.plist). Optional: "info" sets
CFBundleGetInfoString, "keys" is an object of further keys merged into the list.
Every bundle gets Contents/MacOS/ and Contents/Resources/ folders."""

import json
import os
import plistlib
import sys

MALFORMED = (b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
             b'\t<key>CFBundleShortVersionStr')


def bundle_keys(name):
    identifier = "org.example.fixture." + "".join(c for c in name.lower() if c.isalnum())
    return {
        "CFBundleDevelopmentRegion": "en",
        "CFBundleExecutable": name,
        "CFBundleIdentifier": identifier,
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleName": name,
        "CFBundlePackageType": "APPL",
        "CFBundleVersion": "1",
        "LSMinimumSystemVersion": "11.0",
        "NSHighResolutionCapable": True,
        "NSPrincipalClass": "NSApplication",
        "CFBundleDocumentTypes": [
            {"CFBundleTypeName": name + " Document", "CFBundleTypeRole": "Editor",
             "LSItemContentTypes": [identifier + ".document"]},
        ],
    }


def make_bundle(applications, entry):
    path = os.path.join(applications, entry["path"])
    contents = os.path.join(path, "Contents")
    os.makedirs(os.path.join(contents, "MacOS"), exist_ok=True)
    os.makedirs(os.path.join(contents, "Resources"), exist_ok=True)

    kind = entry.get("plist", "xml")
    plist_path = os.path.join(contents, "Info.plist")
    if kind == "missing":
        if os.path.exists(plist_path):
            os.remove(plist_path)
        return
    if kind == "malformed":
        with open(plist_path, "wb") as handle:
            handle.write(MALFORMED)
        return
    if kind not in ("xml", "binary"):
        sys.exit("make_fixture.py: unknown plist kind %r for %s" % (kind, entry["path"]))

    name = os.path.basename(entry["path"].rstrip("/"))
    if name.endswith(".app"):
        name = name[:-len(".app")]
    keys = bundle_keys(name)
    for field, key in (("short", "CFBundleShortVersionString"),
                       ("long", "CFBundleLongVersionString"),
                       ("info", "CFBundleGetInfoString")):
        if field in entry:
            keys[key] = entry[field]
    keys.update(entry.get("keys", {}))
    with open(plist_path, "wb") as handle:
        plistlib.dump(keys, handle,
                      fmt=plistlib.FMT_BINARY if kind == "binary" else plistlib.FMT_XML)


def bench_entries(count):
    """Most bundles at the top, some in Utilities/ and a folder below it; every tenth carries
    a helper bundle inside Contents/, and every seventh a build number after its version."""
    entries = []
    for i in range(count):
        folder = ("", "", "", "Utilities/", "Studio/Tools/")[i % 5]
        name = "Bench App %05d" % i
        short = "%d.%d.%d" % (1 + i % 9, i % 13, i % 7)
        if i % 7 == 0:
            short += " (%d)" % (100 + i)
        entries.append({"path": folder + name + ".app", "short": short})
        if i % 10 == 0:
            entries.append({"path": folder + name + ".app/Contents/Library/Helper.app",
                            "short": "1.0"})
    return entries


def main(argv):
    if len(argv) == 4 and argv[2] == "--bench":
        entries = bench_entries(int(argv[3]))
    elif len(argv) == 3:
        if argv[2] == "-":
            entries = json.load(sys.stdin)
        else:
            with open(argv[2], encoding="utf-8") as handle:
                entries = json.load(handle)
    else:
        sys.exit(__doc__)
    applications = os.path.join(argv[1], "Applications")
    os.makedirs(applications, exist_ok=True)
    for entry in entries:
        make_bundle(applications, entry)


if __name__ == "__main__":
    main(sys.argv)
