#!/usr/bin/env bash
# Builds KomaVil and starts it on the example job.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

if [ ! -x build/bin/komavil-gui ]; then
    echo "The front end komavil-gui is not built yet." >&2
    exit 1
fi
job=$PWD/examples/twinned.kvl
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/bin/komavil-gui "$job"
fi
shot=${KOMAVIL_SCREENSHOT:-komavil-window.png}
echo "No display found: writing a picture of the window on $job to $shot instead."
QT_QPA_PLATFORM=offscreen build/bin/komavil-gui --screenshot "$shot" "$job"
