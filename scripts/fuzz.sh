#!/bin/sh
# Builds the fuzz targets of fuzz/ with clang and runs each for a short time,
# starting from its seed corpus. Any crash, leak, timeout or broken property
# fails the script; the input that caused it is left in build/fuzz/artifacts/
# and runs again with build/fuzz/fuzz/fuzz_TARGET FILE.
#   FUZZ_SECONDS  time for each target (default 20)
#   FUZZ_TARGETS  the targets to run (default all), e.g. "lz4_block age"
#   FUZZ_JOBS     targets that run at once (default: the number of cores)
set -eu
cd "$(dirname "$0")/.."

SECONDS_EACH=${FUZZ_SECONDS:-20}
BUILD=build/fuzz
CC=${CC:-clang-16} CXX=${CXX:-clang++-16} cmake -S . -B "$BUILD" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDUNMAR_FUZZ=ON -DDUNMAR_GTK=OFF -DDUNMAR_BENCH=OFF \
  -DBUILD_TESTING=OFF
TARGETS=${FUZZ_TARGETS:-$(for src in fuzz/*.cpp; do basename "$src" .cpp; done)}
# Only the targets that run, and what they link.
# shellcheck disable=SC2046
cmake --build "$BUILD" -j "$(nproc)" --target $(for target in $TARGETS; do echo "fuzz_$target"; done)

# The targets resolve folders from HOME; give them one of their own.
export HOME="$PWD/$BUILD/home" BUILD SECONDS_EACH
mkdir -p "$HOME" "$BUILD/artifacts"
# Each target is one process on one core; as many run at once as there are
# cores, each for its full time.
printf '%s\n' $TARGETS | xargs -P "${FUZZ_JOBS:-$(nproc)}" -I '{}' sh -c '
  target=$1
  echo "fuzzing $target for ${SECONDS_EACH}s" >&2
  # New inputs go to the build folder; the committed seeds stay as they are.
  work="$BUILD/corpus/$target"
  mkdir -p "$work"
  "$BUILD/fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" \
    -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$target-" 2>"$BUILD/fuzz-$target.log" || {
    tail -n 60 "$BUILD/fuzz-$target.log" >&2
    echo "fuzz target $target failed; see $BUILD/fuzz-$target.log" >&2
    exit 1
  }
  echo "$target: $(grep -E "^stat::number_of_executed_units" "$BUILD/fuzz-$target.log")" >&2
' sh '{}' || {
  echo "a fuzz target failed" >&2
  exit 1
}
echo "all fuzz targets ran clean"
