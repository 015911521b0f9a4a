#!/usr/bin/env bash
# Installs, through apt-get, every Debian package that building and running the host needs and
# that is missing; with --tests also what only the tests use. Safe to run again; does nothing
# when all are present.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build pkg-config clang-format
  # the Debian package (scripts/package.sh): dependencies from the linked libraries
  dpkg-dev file
  # libraries
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev libfmt-dev libnatpmp-dev
  qt6-base-dev qt6-svg-dev libgtest-dev libgmock-dev
  # the manager window's font on desktops without Segoe UI, and the emoji in the port check's
  # messages; the screenshots use them too
  fonts-open-sans fonts-noto-color-emoji
  # the WebRTC stack, built from Debian's Go sources into a C archive
  golang-go golang-github-pion-webrtc.v3-dev
  # tests: private network namespaces, certificates, a virtual display for the window
  iproute2 util-linux openssl xvfb xauth
)
# A real router implementation for one end-to-end test of the port mapping. It runs only inside
# the test's own network namespaces; the package does not start it (its debconf default).
# An independent WebRTC peer that offers a data channel, and a real STUN/TURN server; both run
# only inside the tests' own network namespaces (the TURN server's package starts nothing).
test_packages=(miniupnpd-nftables nftables python3-aiortc coturn)
# The real manager window under Xvfb in an end-to-end test: a window manager, a driver for clicks
# and keys and for closing a window as a user does, screenshots when asked for, and what the
# window tells the window manager (its icon).
test_packages+=(openbox xdotool wmctrl imagemagick x11-utils)
# The benchmark's rivals (an rsync daemon, rsync over a throwaway sshd), its timer, and the
# profilers used to see where a case spends its time.
test_packages+=(rsync openssh-server openssh-client time linux-perf strace)
# The fuzz targets need a clang that compiles this code (19) and its libFuzzer runtime.
test_packages+=(clang-19 libclang-rt-19-dev)
# The naming check: clang-tidy of the same release, the one that parses this code's C++23.
test_packages+=(clang-tidy-19)
# The package's checks: lintian, and the manual pages against the programs' --help.
test_packages+=(lintian python3 groff-base man-db)
# A compiler cache: the test command builds the code four ways, and a run after a small change
# then compiles only what the change touched.
test_packages+=(ccache)
[ "${1:-}" = "--tests" ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
