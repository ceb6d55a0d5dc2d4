#!/usr/bin/env bash
# Builds everything and runs the whole test suite; its output ends with CTest's summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup-deps.sh"

# The sanitizer builds, with the fuzz targets' short runs, come first so that the main suite's
# summary ends the output; a failure there still fails the run.
sanitizers=0
"$root/scripts/sanitizers.sh" || { sanitizers=1; echo "== The sanitizer stage failed: see its reports above"; }

# The benchmarks are built too, so that they keep compiling; CTest never runs them.
"$root/scripts/build.sh" "$root/build" -DVELQUORIN_BENCH=ON

export QT_QPA_PLATFORM=offscreen
cd "$root/build"
# Many tests wait on sockets and child processes, so run more of them than there are cores.
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 8 ] || jobs=8
ctest --output-on-failure --parallel "$jobs"
exit "$sanitizers"
