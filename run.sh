#!/bin/sh
# Installs what is missing, builds Vorn and starts it. Arguments go to Vorn.
set -eu
cd "$(dirname "$0")"
scripts/install-deps
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_BUILD_TESTS=OFF >/dev/null
cmake --build build --target vorn
exec build/vorn "$@"
