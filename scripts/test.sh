#!/usr/bin/env bash
# The test command: installs what is missing, builds with warnings as errors, runs every test
# headless, then the core's tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOMAVIL_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# Fuzz the job file reader for a bounded time in CI (or when FUZZ_SECONDS is set).
if [ -x fuzz/run.sh ] && { [ "${CI:-}" = true ] || [ -n "${FUZZ_SECONDS:-}" ]; }; then
    fuzz/run.sh "${FUZZ_SECONDS:-60}"
fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKOMAVIL_GUI=OFF \
    -DKOMAVIL_SANITIZE=ON -DKOMAVIL_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The tests of reading and of the reduction in passes, which share work between two threads,
# under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOMAVIL_GUI=OFF \
    -DKOMAVIL_TSAN=ON -DKOMAVIL_WERROR=ON
cmake --build build-tsan -j "$jobs" --target komavil test_streamed test_reduction test_result_files \
    test_job_sanity
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" \
    -R '^(StreamedReduction|ReadReflections|ReflectionText|ResultFiles|Komavil)\.'
