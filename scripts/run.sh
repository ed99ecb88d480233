#!/bin/sh
# Builds Dunmar and runs it. Installs what is missing.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$(nproc)" --target dunmar
exec build/release/src/dunmar
