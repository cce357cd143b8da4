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
exec "$(dirname "$0")/differential_run.sh" lanes_differential dsp_line_lanes_test 'LineLanes.LongMixedRunPerLevel' CARDCORE_LANES_SOAK 'sse2 avx2 avx512' "${1:-3600}" "${2:-build/ci}"
