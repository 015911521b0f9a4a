#!/usr/bin/env bash
# Installs what is missing, builds the host twice (Release, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test on both; runs the unit tests of the modules
# that share state between threads under ThreadSanitizer and each fuzz target for a short while;
# runs clang-tidy (the naming rule, use after move, dangling views); makes the Debian package
# and checks it. End-to-end tests need root for their network namespaces. Warnings are errors in
# every build made here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests

jobs=$(nproc)
# Every build goes through the compiler cache, under paths relative to the checkout so that a
# fresh clone elsewhere finds what an earlier one compiled (the debug information then names the
# first clone's directory as the compilation directory; the file names in it stay relative).
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
fi
# The tests run on the Release build, the one a packager makes (the same flags, without
# -Werror, and for the prefix /usr as a Debian package needs), so it is built and tested at
# once; the sanitizer build has the debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELMORA_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
# The Debian package of that build: lintian, then unpacked into a scratch root and run.
deb=$(scripts/package.sh build)
tests/packaging/package_test.sh "$deb"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address \
  -DVELMORA_WERROR=ON
cmake --build build-asan -j "$jobs"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600

# Only the tests of modules whose threads share state are built under ThreadSanitizer: the
# others would add build time and find nothing.
tsan_tests=(config_test base_test transport_test relay_test syncengine_test upnp_test cvserver_test
  host_test session_test status_test history_test presence_test webrtcconn_test
  signalling_listener_test
  sendclient_test)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread \
  -DVELMORA_GUI=OFF -DVELMORA_WERROR=ON
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]}"
# Left out here, run on the other builds: glibc's asynchronous name lookup runs its requests on
# threads the C library starts itself, out of ThreadSanitizer's sight, which then crashes inside
# them; and ThreadSanitizer holds a signal back until its thread enters the C library again, which
# a thread asleep in a plain futex wait (the foreign thread of the signal test) never does.
TSAN_OPTIONS="halt_on_error=1" ctest --test-dir build-tsan -L unit \
  -E 'LookUpName\.|DialByName|SignalOnAThreadTheHostDidNotMake' --output-on-failure -j "$jobs" \
  --timeout 600

# A short run of every fuzz target from its checked-in seeds; fuzz/README.md has the long run.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-19 \
  -DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=address -DVELMORA_GUI=OFF -DVELMORA_WERROR=ON
cmake --build build-fuzz -j "$jobs" --target fuzz_targets
ctest --test-dir build-fuzz -L fuzz --output-on-failure -j "$jobs"

# clang-tidy: the naming rule (ARCHITECTURE.md), use after move and dangling views, over the
# Release build's and the fuzz build's sources.
scripts/check-tidy.sh build build-fuzz
