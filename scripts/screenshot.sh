#!/usr/bin/env bash
# Takes a picture of the main window after a full start-up: the sample catalogue served on
# 127.0.0.1, the sample applications tree scanned through the platform stand-ins, a throw-away
# home folder, a real X window under Xvfb. Prints the path of the PNG.
#   scripts/screenshot.sh [output.png]       (VELQUORIN_BUILD names the build folder to use)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELQUORIN_BUILD:-$root/build}"
program="$build/src/velquorin"
output="$(realpath -m "${1:-$build/screenshot.png}")"

"$root/scripts/setup-deps.sh"
[ -x "$program" ] || "$root/scripts/build.sh" "$build"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds.
wait_for() {
    local deadline=$((SECONDS + $1)) what="$2"
    shift 2
    until "$@"; do
        if ((SECONDS >= deadline)); then
            echo "screenshot: timed out waiting for $what" >&2
            [ -f "$work/program.out" ] && tail -n 20 "$work/program.out" >&2
            exit 1
        fi
        sleep 0.1
    done
}

python3 "$root/tests/platform/make_fixture.py" "$work/fixture" "$root/sample/applications.json"

python3 "$root/tests/support/test_server.py" --root "$root/sample" >"$work/server.out" &
pids+=($!)
wait_for 10 "the catalogue server" test -s "$work/server.out"
port="$(head -n 1 "$work/server.out")"

home="$work/home"
mkdir -p "$home/Library/Velquorin"
sed "s|<baseURL>[^<]*</baseURL>|<baseURL>http://127.0.0.1:$port/</baseURL>|" \
    "$root/resources/default-config.xml" >"$home/Library/Velquorin/config.xml"
log="$home/Library/Velquorin/velquorin.log"

# -displayfd picks a free display and writes its number once the server accepts clients.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
pids+=($!)
exec 3>&-
wait_for 10 "Xvfb" grep -q '[0-9]' "$work/display"
export DISPLAY=":$(head -n 1 "$work/display")"

HOME="$home" PATH="$root/tests/platform:$PATH" VELQUORIN_FIXTURE_ROOT="$work/fixture" \
    QT_QPA_PLATFORM=xcb LANG=C.UTF-8 "$program" >"$work/program.out" 2>&1 &
pids+=($!)

scan_logged() { grep -q 'SysProfiler - data updated' "$log" 2>/dev/null; }
window_id() { xdotool search --onlyvisible --name '^Velquorin v' 2>/dev/null | head -n 1; }
# The table is refreshed and the wait dialog closed once the scan's end reaches the window.
window_idle() {
    [ -n "$(window_id)" ] && ! xdotool search --onlyvisible --name '^Veuillez patienter$' >/dev/null 2>&1
}
wait_for 60 "the end of the scan" scan_logged
wait_for 10 "the wait dialog to close" window_idle

# The last repaint may still be on its way: grab until two pictures in a row agree.
id="$(window_id)"
xwd -silent -id "$id" >"$work/previous.xwd"
same_picture() {
    xwd -silent -id "$id" >"$work/current.xwd"
    cmp -s "$work/previous.xwd" "$work/current.xwd" && return 0
    mv "$work/current.xwd" "$work/previous.xwd"
    return 1
}
wait_for 10 "the window to settle" same_picture

mkdir -p "$(dirname "$output")"
convert "xwd:$work/current.xwd" "png:$output"
echo "$output"
