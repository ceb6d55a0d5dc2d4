#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
# for a bounded time or number of inputs, all targets side by side.
#
#   scripts/fuzz.sh [--time SECONDS] [--runs N] [--fork N] [--build DIR] [TARGET...]
#
# --time    seconds per target (default 60); --runs stops a target earlier after N inputs
# --fork    processes per target (libFuzzer's -fork), for long runs on a machine with many cores
# TARGET    fuzz_catalogue, fuzz_config, fuzz_find_output, fuzz_profiler_output, fuzz_plist,
#           fuzz_signature, fuzz_version (default: all)
#
# Each target starts from its seeds (fuzz/corpus/TARGET) and regression inputs
# (fuzz/regressions/TARGET); the inputs it finds go to BUILD/fuzz/work/TARGET, an input that
# crashes, hangs, leaks or trips a sanitizer to BUILD/fuzz/findings/TARGET/. Exits non-zero when
# any target found one. A finding goes into fuzz/regressions/TARGET/ once its fault is mended.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

time=60
runs=-1
fork=0
build="$root/build-fuzz"
targets=()
while (($#)); do
    case "$1" in
        --time) time="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --fork) fork="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
        -*) echo "unknown option: $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
if ((${#targets[@]} == 0)); then
    targets=(fuzz_catalogue fuzz_find_output fuzz_profiler_output fuzz_plist fuzz_config fuzz_signature
             fuzz_version)
fi

"$root/scripts/setup-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DVELQUORIN_FUZZ=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

pids=()
for target in "${targets[@]}"; do
    work="$build/fuzz/work/$target"
    findings="$build/fuzz/findings/$target"
    mkdir -p "$work" "$findings"
    args=(-max_total_time="$time" -runs="$runs" -timeout=20 -print_final_stats=1
          -artifact_prefix="$findings/")
    ((fork == 0)) || args+=(-fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    inputs=("$root/fuzz/corpus/$target")
    [ ! -d "$root/fuzz/regressions/$target" ] || inputs+=("$root/fuzz/regressions/$target")
    "$build/fuzz/$target" "${args[@]}" "$work" "${inputs[@]}" >"$build/fuzz/$target.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    target="${targets[$i]}"
    wait "${pids[$i]}" || status=1
    log="$build/fuzz/$target.log"
    executed=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    [ -n "$executed" ] || executed=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
    speed=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    corpus=$(grep -o 'corp: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
    found=$(find "$build/fuzz/findings/$target" -type f | wc -l)
    ((found == 0)) || status=1
    printf '%-22s %10s inputs (%s/s), corpus %s inputs, findings %s (log: %s)\n' \
        "$target" "${executed:-?}" "${speed:-?}" "${corpus:-?}" "$found" "$log"
done
exit "$status"
