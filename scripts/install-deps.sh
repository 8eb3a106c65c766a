#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running KomaVil need, when missing.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config        # build
    qt6-base-dev qt6-base-dev-tools libgl-dev # the front end (Widgets, PrintSupport, Test)
    qt6-qpa-plugins fonts-dejavu-core         # offscreen platform and a font for it
    libgtest-dev                             # core tests
    nlohmann-json3-dev                       # kvltool's and komavil --symmetry's JSON output, the data tests' figures
    gemmi-dev                                # komavil's symmetry, the Run Summary's CIF reader (header-only)
    tao-pegtl-dev                            # gemmi's CIF parser, which Debian ships apart
    zlib1g-dev                               # komavil's reading of gzip-compressed reflection files
    qt6-charts-dev libqt6opengl6-dev         # the Run Summary's plots (Qt Charts' CMake files need OpenGL)
    qt6-svg-dev                              # the plots as SVG in the Run Summary's exported report
    clang libclang-rt-14-dev                 # the reader's fuzz target
    poppler-utils                            # pdftotext, to check printed output
    locales                                  # de_DE locale source for the decimal-comma test
    appstream                                # appstreamcli, to validate the installed metainfo
    desktop-file-utils                       # desktop-file-validate, to validate the launcher
    groff-base                               # groff, to format the manual pages without a warning
    cod-tools                                # the CIF dictionaries' data names the tests check NAME.cif against
    python3-cctbx python3-shelxfile          # independent readers of the SHELX pair in the tests
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then sudo=(sudo); else
        echo "Please install as root: apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
