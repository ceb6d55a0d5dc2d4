#!/usr/bin/env bash
# Builds the program and shows its main job on the bundled sample catalogue (sample/).
#
# With a DISPLAY the window opens for you to try, until you close it. Without one the program runs
# under a private Xvfb; once the scan has ended a picture of the window is saved as
# docs/screenshot.png, and the command prints where the picture and the log are and exits 0.
# Either way the program gets a home folder of its own (never yours) and the sample server, the
# stand-ins for the Mac's tools and Xvfb end with it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build"

program="$root/build/src/velquorin"
if [ -n "${DISPLAY:-}" ]; then
    exec python3 "$root/scripts/sample_session.py" "$program"
fi
exec python3 "$root/scripts/sample_session.py" "$program" --screenshot "$root/docs/screenshot.png"
