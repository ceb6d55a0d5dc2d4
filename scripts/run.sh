#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

"$root/scripts/setup-deps.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/src/velquorin" "$@"
