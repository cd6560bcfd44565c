#!/bin/sh
# Installs what is missing, builds Vorn and runs the whole test suite, then runs it once more
# built with AddressSanitizer (leak detection on) and UndefinedBehaviorSanitizer, tests labelled
# slow excepted; any sanitizer report fails that run.
# Exits non-zero on any failure.
set -eu
cd "$(dirname "$0")"
scripts/install-deps

jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_WERROR=ON -DVORN_BUILD_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVORN_WERROR=ON -DVORN_SANITIZE=ON -DVORN_BUILD_TESTS=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE slow
