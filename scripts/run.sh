#!/usr/bin/env bash
# Installs what is missing, builds the three programs (velmora-host, velmora-folders,
# velmora-send, all in build/src/host/) and runs the host. Without a display it runs headless;
# extra arguments go to the host (for example: -server https://your.server/syncconn/).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target velmora-host velmora-folders velmora-send
echo "velmora-host, velmora-folders and velmora-send are in build/src/host/" >&2

headless=()
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || headless=(-nogui)
exec build/src/host/velmora-host "${headless[@]}" "$@"
