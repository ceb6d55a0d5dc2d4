#!/usr/bin/env bash
# Builds everything and runs the whole test suite; its output ends with CTest's summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build"

export QT_QPA_PLATFORM=offscreen
cd "$root/build"
# Many tests wait on sockets and child processes, so run more of them than there are cores.
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 8 ] || jobs=8
ctest --output-on-failure --parallel "$jobs"
