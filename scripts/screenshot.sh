#!/usr/bin/env bash
# Takes a picture of the main window after a full start-up on the sample catalogue, under a
# private Xvfb, and prints where the picture and the log are.
#   scripts/screenshot.sh [output.png]       (VELQUORIN_BUILD names the build folder to use)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUORIN_BUILD:-$root/build}"
output="$(realpath -m "${1:-$build/screenshot.png}")"

"$root/scripts/setup-deps.sh"
[ -x "$build/src/velquorin" ] || "$root/scripts/build.sh" "$build"
exec python3 "$root/scripts/sample_session.py" "$build/src/velquorin" --screenshot "$output"
