#!/usr/bin/env bash
# Runs the tests under the sanitizers, built with clang beside the main build:
#
#   scripts/sanitizers.sh [address] [thread]      (default: both)
#
# address   AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite, with the fuzz
#           targets' short runs (label "fuzz") in the same build: build-asan
# thread    ThreadSanitizer over the tests of the log, the scanner's thread and the facade that
#           relays its signal: build-tsan. Built with g++: clang 14's ThreadSanitizer stops at the
#           way Qt starts child processes (clone), which the scanner's tests do all the time.
#
# Any report fails the test that caused it; the script exits non-zero when a test failed.
# Debian's Qt is not instrumented: the few reports that come from inside it alone are suppressed
# by the files in scripts/sanitizers/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
supp="$root/scripts/sanitizers"

stages=("$@")
((${#stages[@]})) || stages=(address thread)

"$root/scripts/setup-deps.sh"

jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 8 ] || jobs=8
export QT_QPA_PLATFORM=offscreen

# configure BUILD COMPILER [cmake arguments...]
configure() {
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="$2" "${@:3}" >/dev/null
}

status=0
for stage in "${stages[@]}"; do
    case "$stage" in
    address)
        build="$root/build-asan"
        configure "$build" clang++-14 -DVELQUORIN_SANITIZE=address,undefined -DVELQUORIN_FUZZ=ON
        cmake --build "$build" --parallel "$(nproc)"
        echo "== AddressSanitizer and UndefinedBehaviorSanitizer: the whole suite and the fuzz targets"
        (
            cd "$build"
            ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1" \
            LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
            UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
                ctest --output-on-failure --parallel "$jobs"
        ) || status=1
        ;;
    thread)
        build="$root/build-tsan"
        dirs=(tests/core tests/scan tests/profile)
        configure "$build" g++ -DVELQUORIN_SANITIZE=thread
        targets=()
        for dir in "${dirs[@]}"; do
            [ ! -f "$root/$dir/CMakeLists.txt" ] || targets+=("$dir/all")
        done
        cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
        echo "== ThreadSanitizer: the log, the scanner's thread and the facade"
        for target in "${targets[@]}"; do
            # Without address randomisation the sanitizer's memory layout always fits.
            (
                cd "$build/${target%/all}"
                # A child process that QProcess forks runs only until its exec.
                TSAN_OPTIONS="suppressions=$supp/tsan.supp:halt_on_error=1:second_deadlock_stack=1:die_after_fork=0" \
                    setarch "$(uname -m)" -R ctest --output-on-failure --parallel "$jobs"
            ) || status=1
        done
        ;;
    *)
        echo "unknown stage: $stage (address or thread)" >&2
        exit 2
        ;;
    esac
done
exit "$status"
