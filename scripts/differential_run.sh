#!/usr/bin/env bash
# The common part of the long differential runs (gsm_differential.sh,
# lanes_differential.sh): builds the test if needed, runs its long case once
# per vector level, all levels at once, each in a process of its own, and
# prints what each compared; fails when any run finds a difference.
#
#   scripts/differential_run.sh NAME TARGET TEST ENV_PREFIX "LEVELS" SECONDS BUILD_DIR
#
# ENV_PREFIX_SECONDS and ENV_PREFIX_LEVEL tell the test how long and at which
# level to run; logs go to BUILD_DIR/NAME/<level>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
name=$1 target=$2 test=$3 prefix=$4 levels=$5 secs=$6 build=$7
if [ ! -x "$build/bin/$target" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j6 --target "$target"
fi
out="$build/$name"
mkdir -p "$out"
pids=()
for level in $levels; do
  env "${prefix}_SECONDS=$secs" "${prefix}_LEVEL=$level" \
    "$build/bin/$target" --gtest_filter="$test" >"$out/$level.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for f in "$out"/*.log; do
  echo "$(basename "$f" .log): $(grep -E 'compared|not run|FAILED|Failure' "$f" | tr '\n' ' ')"
done
exit $status
