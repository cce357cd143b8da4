#!/usr/bin/env bash
# Long differential run of our GSM 06.10 encoder against libgsm: the lane
# encoder at every vector level this CPU has, one level per process, all at
# once, each for the given time over fresh mixed signal (speech-like signal,
# espeak-ng speech, tones, DTMF, caller-ID FSK, noise, silence, full-scale
# square waves, runs of -32768/32767, random samples; 1 to 16 lanes joining
# at different frames and left out at random). The scalar level is the
# one-line encoder itself.
#
#   scripts/gsm_differential.sh [seconds per level, default 3600] [build dir, default build/ci]
#
# Logs go to <build dir>/gsm_differential/<level>.log; the script fails when
# any run finds a frame that differs.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-3600}
build=${2:-build/ci}
if [ ! -x "$build/bin/gsm_gsm_lanes_test" ]; then
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j6 --target gsm_gsm_lanes_test
fi
out="$build/gsm_differential"
mkdir -p "$out"
pids=()
for level in scalar sse2 avx2 avx512; do
  CARDCORE_GSM_SOAK_SECONDS=$secs CARDCORE_GSM_SOAK_LEVEL=$level \
    "$build/bin/gsm_gsm_lanes_test" --gtest_filter='GsmLanes.LongMixedRunPerLevel' >"$out/$level.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for f in "$out"/*.log; do
  echo "$(basename "$f" .log): $(grep -E 'compared|not run|FAILED|Failure' "$f" | tr '\n' ' ')"
done
exit $status
