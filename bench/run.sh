#!/usr/bin/env bash
# Builds and runs the benchmarks and prints their figures: komavil on 1,000,000 and 10,000,000
# observations against wc -l and a plain parse of the same file, start-up of komavil-gui
# against a bare Qt window, and the viewer on a 1,000,000-line result file and on one just
# under the size at which its read-only view takes over. Offscreen, no display needed. The front end's benchmarks are skipped in a
# build without it (KOMAVIL_GUI=OFF).
#   bench/run.sh [RUNS]     (RUNS: start-up runs per program, 15 by default)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
runs=${1:-15}
export QT_QPA_PLATFORM=offscreen

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(bench_reduction bench_minimal_parse komavil)
gui=false
if grep -q "^KOMAVIL_GUI:BOOL=ON" "$build/CMakeCache.txt"; then
    gui=true
    targets+=(bench_viewer bench_startup bare_window komavil_first_paint komavil-gui)
fi
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"
echo "Build: $(grep -m1 CMAKE_BUILD_TYPE "$build/CMakeCache.txt" | cut -d= -f2)"
echo

# The reduction at 10^6 observations (also compressed) and 10^7; 10^8 (3.3 GB of disk, several
# minutes) only when asked: REDUCTION_SIZES="1000000 10000000 100000000" bench/run.sh
for size in ${REDUCTION_SIZES:-1000000 10000000}; do
    extra=()
    [ "$size" = 1000000 ] && extra=(--gzip)
    "$build/bin/bench_reduction" "$build/bin/komavil" tests/data/reflections/p21c \
        --size "$size" "${extra[@]}"
    echo
done
if [ "$gui" = false ]; then
    echo "front end: not built, its benchmarks skipped"
    exit 0
fi

if [ -x "$build/bin/komavil-gui" ]; then
    "$build/bin/bench_startup" "$build/bin/bare_window" "$build/bench/plugins" "$runs" -- \
        "$build/bin/komavil-gui" "$PWD/examples/twinned.kvl"
else
    echo "start-up: komavil-gui is not built, skipped"
fi
echo
"$build/bin/bench_viewer" 2>/dev/null
"$build/bin/bench_viewer" --limit 2>/dev/null
"$build/bin/bench_viewer" --whole 2>/dev/null
