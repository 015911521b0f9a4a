#!/usr/bin/env bash
# Installs what is missing, builds the three programs and makes the Debian package of them;
# prints the package's path. Usage:
#   scripts/package.sh [BUILD_DIRECTORY]        (default: build-deb)
# then, for example: sudo apt install ./build-deb/velmora-host_*.deb
# The build is configured for the prefix /usr, where the package installs: the programs carry
# their install directory (an installed host keeps its configuration in the user's
# configuration directory, a host anywhere else beside itself).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build-deb}"
# What the build and cpack say goes to standard error; standard output gets the path only.
exec 3>&1 1>&2

scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$build" -j "$(nproc)" \
  --target velmora-host velmora-folders velmora-send velmora_package_files
report=$(cd "$build" && cpack -G DEB)
echo "$report"
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' <<<"$report")
[ -n "$deb" ] || { echo "cpack named no package" >&2; exit 1; }
echo "$deb" >&3
