#!/usr/bin/env bash
# Sets up, builds and runs every test: installs the packages, builds with AddressSanitizer,
# UndefinedBehaviorSanitizer and -Werror, and runs CTest. CTest starts a throw-away MariaDB
# on 127.0.0.1 for the integration and end-to-end tests and stops it afterwards.
# Usage: scripts/test.sh [extra ctest arguments, e.g. -L unit or -R LogFile]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZELK_TEST_BUILD_DIR:-$root/build-test}"

bash "$root/scripts/setup.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZELK_SANITIZE=ON -DZELK_WERROR=ON -DZELK_TESTS=ON
cmake --build "$build" -j"${ZELK_JOBS:-2}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$build"
ctest --output-on-failure -j"${ZELK_TEST_JOBS:-2}" "$@"
