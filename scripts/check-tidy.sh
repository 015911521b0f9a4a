#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy (the naming rule of ARCHITECTURE.md, use after
# move, dangling views) over every translation unit of ours, then checks the acronym spelling that
# clang-tidy's case styles cannot see. Exits non-zero on any finding.
#   scripts/check-tidy.sh [BUILD_DIR [FUZZ_BUILD_DIR]]    (defaults: build, build-fuzz)
# Each directory needs a compile_commands.json; the fuzz one is optional, and only fuzz/ is read
# from it (everything else is in the first).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
fuzz_build=${2:-build-fuzz}
repo=$PWD
log="$build/tidy.log"

tidy() { # compile database, file pattern
  # The builds' own compiler warnings are not this check's business: the gcc flags clang does
  # not know are ignored, and -Werror is lifted, or clang's view of the standard library (a
  # deprecation inside std::stable_sort) would stop a translation unit.
  run-clang-tidy-19 -p "$1" -quiet -j "$(nproc)" -extra-arg=-Wno-unknown-warning-option \
    -extra-arg=-Wno-error "$2"
}
status=0
tidy "$build" "^$repo/(src|tools|tests|bench)/" >"$log" 2>&1 || status=1
if [[ -f "$fuzz_build/compile_commands.json" ]]; then
  tidy "$fuzz_build" "^$repo/fuzz/" >>"$log" 2>&1 || status=1
fi
if ((status)); then
  grep -E 'error:|warning:' "$log" | sort -u
  echo "clang-tidy: findings above (log: $log)"
  exit 1
fi

# Acronyms are written in capitals inside PascalCase names (WrapServerTLS, HTTPPoster), never
# as a capital and small letters (WrapServerTls). Comments are left out.
acronyms='Tls|Json|Url|Upnp|UPnp|Sdp|Ice|Ipv4|Ipv6|Http|Https|Ssdp|Soap|Udp|Tcp|Dns|Lan|Wan|Sha|Hmac|Utf|Stun|Turn'
if grep -rnE --include='*.h' --include='*.cpp' \
  "\b[A-Z][A-Za-z0-9]*($acronyms)([A-Z0-9][A-Za-z0-9]*)?\b|\b($acronyms)[A-Z][A-Za-z0-9]*\b" \
  src tools tests bench fuzz | grep -vE '^[^:]+:[0-9]+:\s*//'; then
  echo "naming: the acronyms above are not written in capitals"
  exit 1
fi
echo "clang-tidy and naming: clean"
