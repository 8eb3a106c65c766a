#!/usr/bin/env bash
# Fuzzes the job file reader for SECONDS seconds (default 60) under AddressSanitizer and
# UndefinedBehaviorSanitizer, in its own clang build (build-fuzz). Fails on any crash; the
# input that caused it is left in build-fuzz/ as crash-*.
set -euo pipefail
seconds=${1:-60}
cd "$(dirname "$0")/.."
build=build-fuzz

# Warnings are policed by the main build; clang may word them differently.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKOMAVIL_GUI=OFF -DBUILD_TESTING=OFF \
    -DKOMAVIL_FUZZ=ON -DKOMAVIL_SANITIZE=ON -DKOMAVIL_WERROR=OFF
cmake --build "$build" --target fuzz_read_komavil -j "${JOBS:-$(nproc)}"

corpus="$build/corpus"
mkdir -p "$corpus"
# The fuzzer's running commentary goes to a log; its end is shown, all of it on a failure.
log="$build/fuzz.log"
if "$build/bin/fuzz_read_komavil" -max_total_time="$seconds" -max_len=4096 \
    -dict=fuzz/kvl.dict -artifact_prefix="$build/" -print_final_stats=1 \
    "$corpus" fuzz/corpus >"$log" 2>&1; then
    tail -n 7 "$log"
else
    status=$?
    cat "$log"
    exit "$status"
fi
