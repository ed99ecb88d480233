#!/bin/sh
# Builds Dunmar and runs every test: the headless tests, the end-to-end tests
# in real WebKitGTK under Xvfb, a check of the installed program and its
# package, and the headless tests again under AddressSanitizer with
# UndefinedBehaviorSanitizer (GCC) and under ThreadSanitizer (clang 16).
# Warnings are errors in every build here. Installs what is missing.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# No include points up or across the layers (the libraries' include folders
# enforce the same when compiling).
python3 scripts/check-layers.py

JOBS=$(nproc)
# Many headless test cases wait (on child processes, the worker pool, the
# file system) more than they compute: run several per core.
TEST_JOBS=$((JOBS * 4))
export CTEST_OUTPUT_ON_FAILURE=1
# The end-to-end tests run the web process; keep it from looking for a
# session bus or accessibility bus that CI does not have.
export NO_AT_BRIDGE=1

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNMAR_WERROR=ON
cmake --build build/release -j "$JOBS"
ctest --test-dir build/release -LE e2e -j "$TEST_JOBS"
# One display for all end-to-end tests; they run one after another because
# some of them drive the keyboard.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir build/release -L e2e

scripts/check-install.sh build/release

cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDUNMAR_SANITIZE=ON \
  -DDUNMAR_GTK=OFF -DDUNMAR_BENCH=OFF -DDUNMAR_WERROR=ON
cmake --build build/sanitize -j "$JOBS"
ctest --test-dir build/sanitize -LE e2e -j "$TEST_JOBS"

# ThreadSanitizer: any race it reports fails the test that ran into it. Its
# reports name functions and lines through clang 16's own symbolizer.
CC=clang-16 CXX=clang++-16 cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDUNMAR_TSAN=ON -DDUNMAR_GTK=OFF -DDUNMAR_BENCH=OFF -DDUNMAR_WERROR=ON
cmake --build build/tsan -j "$JOBS"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 external_symbolizer_path=/usr/lib/llvm-16/bin/llvm-symbolizer" \
  ctest --test-dir build/tsan -LE e2e -j "$TEST_JOBS"

# Fuzz targets: scripts/fuzz.sh, where present, builds them with clang 16 and
# runs each for a short while.
if [ -f scripts/fuzz.sh ]; then
  CC=clang-16 CXX=clang++-16 bash scripts/fuzz.sh
fi
echo "all tests passed"
