#!/usr/bin/env bash
# Installs what is missing, builds the host twice (Release, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the tests: everything on the Release build, the unit
# tests on the sanitizer build. End-to-end tests need root for their network namespaces.
# Warnings are errors in every build made here.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests

jobs=$(nproc)
# The tests run on the Release build, the one a packager makes (the same flags, without
# -Werror), so it is built and tested at once; the sanitizer build has the debug information.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=address \
  -DVELMORA_WERROR=ON
cmake --build build-asan -j "$jobs"
LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp" \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" --timeout 300

# The configuration record is shared by the session, the background tasks and the window:
# its test hammers it from several threads, under ThreadSanitizer.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=thread \
  -DVELMORA_GUI=OFF -DVELMORA_WERROR=ON
cmake --build build-tsan -j "$jobs" --target config_test
build-tsan/src/config/config_test
