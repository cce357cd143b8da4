#!/usr/bin/env bash
# Long differential run of the line lanes (voice level, DTMF detector, FSK
# decoder of a card's lines side by side) against the one-line steps: every
# vector level this CPU has, one level per process, all at once, each for the
# given time over fresh mixed lines (keys at many levels and twists, caller-ID
# bursts in both modulations, noise, silence, square waves, runs of -32768,
# random samples; 1 to 16 lines joining and leaving, frames of any length,
# decoders reset, counters near their limits). Results and states are
# compared after every frame.
#
#   scripts/lanes_differential.sh [seconds per level, default 3600] [build dir, default build/ci]
#
# Logs go to <build dir>/lanes_differential/<level>.log; the script fails when
# any run finds a difference.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-3600}
build=${2:-build/ci}
if [ ! -x "$build/bin/dsp_line_lanes_test" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j6 --target dsp_line_lanes_test
fi
out="$build/lanes_differential"
mkdir -p "$out"
pids=()
for level in sse2 avx2 avx512; do
  CARDCORE_LANES_SOAK_SECONDS=$secs CARDCORE_LANES_SOAK_LEVEL=$level \
    "$build/bin/dsp_line_lanes_test" --gtest_filter='LineLanes.LongMixedRunPerLevel' >"$out/$level.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for f in "$out"/*.log; do
  echo "$(basename "$f" .log): $(grep -E 'compared|not run|FAILED|Failure' "$f" | tr '\n' ' ')"
done
exit $status
