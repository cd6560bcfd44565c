#!/bin/sh
# Installs what is missing, checks the sources, builds Vorn and runs the whole test suite, then
# runs it once more built with AddressSanitizer (leak detection on) and UndefinedBehaviorSanitizer,
# tests labelled slow excepted; any sanitizer report fails that run. The builds are the presets
# of CMakePresets.json ("dev" in build/, "sanitize" in build-sanitize/). The dev build also
# compiles the benchmark programs of bench/ (with its -Werror) without running them, so that one
# that no longer builds fails here rather than in scripts/bench.
# Exits non-zero on any failure.
set -eu
cd "$(dirname "$0")"
scripts/install-deps
scripts/check-sources --format

jobs=$(nproc 2>/dev/null || echo 2)

cmake --preset dev
cmake --build --preset dev -j "$jobs"
ctest --preset dev -j "$jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"
