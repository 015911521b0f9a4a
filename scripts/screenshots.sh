#!/usr/bin/env bash
# Renders the manager window, each dialog and each message box to PNG files, on the offscreen
# platform (no display needed) with the fonts the setup installs. Usage:
#   scripts/screenshots.sh [OUTPUT_DIRECTORY]      (default: build/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."

out="${1:-build/screenshots}"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmora-screenshots
QT_QPA_PLATFORM=offscreen build/tools/screenshots/velmora-screenshots "$out"
echo "Screenshots in $out"
