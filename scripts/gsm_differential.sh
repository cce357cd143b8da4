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
exec "$(dirname "$0")/differential_run.sh" gsm_differential gsm_gsm_lanes_test 'GsmLanes.LongMixedRunPerLevel' CARDCORE_GSM_SOAK 'scalar sse2 avx2 avx512' "${1:-3600}" "${2:-build/ci}"
