#!/bin/sh
# Builds Dunmar and runs every test: the headless tests, the end-to-end tests
# in real WebKitGTK under Xvfb, and the headless tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what is missing.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh

JOBS=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# The end-to-end tests run the web process; keep it from looking for a
# session bus or accessibility bus that CI does not have.
export NO_AT_BRIDGE=1

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release -LE e2e -j "$JOBS"
# One display for all end-to-end tests; they run one after another because
# some of them drive the keyboard.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build/release -L e2e

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUNMAR_SANITIZE=ON \
  -DDUNMAR_GTK=OFF -DDUNMAR_BENCH=OFF
cmake --build build/sanitize -j "$JOBS"
ctest --test-dir build/sanitize -LE e2e -j "$JOBS"
echo "all tests passed"
