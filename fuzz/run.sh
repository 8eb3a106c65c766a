#!/usr/bin/env bash
# Fuzzes the job file reader and the reflection file reader for SECONDS seconds each (default
# 60) under AddressSanitizer and UndefinedBehaviorSanitizer, in their own clang build
# (build-fuzz). Fails on any crash; the input that caused it is left in build-fuzz/ as crash-*.
#   fuzz/run.sh [SECONDS [TARGET ...]]   (targets: fuzz_read_komavil fuzz_read_reflections)
set -euo pipefail
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_read_komavil fuzz_read_reflections)
cd "$(dirname "$0")/.."
build=build-fuzz

# Warnings are policed by the main build; clang may word them differently.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DKOMAVIL_GUI=OFF -DBUILD_TESTING=OFF \
    -DKOMAVIL_FUZZ=ON -DKOMAVIL_SANITIZE=ON -DKOMAVIL_WERROR=OFF
cmake --build "$build" --target "${targets[@]}" -j "${JOBS:-$(nproc)}"

for target in "${targets[@]}"; do
    # Each target's seeds and dictionary; what it finds grows a corpus of its own in the build.
    case $target in
    fuzz_read_komavil) seeds=fuzz/corpus dict=fuzz/kvl.dict corpus=$build/corpus ;;
    fuzz_read_reflections)
        seeds=fuzz/corpus_reflections dict=fuzz/reflections.dict corpus=$build/corpus-reflections
        ;;
    *)
        echo "fuzz/run.sh: no target $target" >&2
        exit 2
        ;;
    esac
    mkdir -p "$corpus"
    # The fuzzer's running commentary goes to a log; its end is shown, all of it on a failure.
    log="$build/$target.log"
    echo "== $target, $seconds s"
    if "$build/bin/$target" -max_total_time="$seconds" -max_len=4096 \
        -dict="$dict" -artifact_prefix="$build/" -print_final_stats=1 \
        "$corpus" "$seeds" >"$log" 2>&1; then
        tail -n 7 "$log"
    else
        status=$?
        cat "$log"
        exit "$status"
    fi
done
