#!/usr/bin/env bash
# Soak run on the simulated cards: 16 PCI cards x 16 lines and 8 USB cards x
# 16 lines, every line busy with calls (ringing, caller-ID, off-hook, DTMF,
# on-hook) and recorded; prints blocks per card against elapsed x 50, events,
# digits and caller-ID messages against those sent, record sizes against
# 34 x frames, resident memory over time and the CPU share, and fails when
# anything was lost.
#
#   scripts/soak.sh [--minutes N] [--bus pci|usb|both] [--build DIR]
#
# --minutes 60 is the full soak (default 60); the CI runs the same checks for
# under a minute per bus through ctest (label "reliability"). Record files
# are reopened every five minutes (each file checked, then deleted) so that
# disk use stays bounded; memory is sampled every minute.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=60
bus=both
build=build/soak
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --bus) bus=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
case "$bus" in
  pci) cases=Pci ;;
  usb) cases=Usb ;;
  both) cases="Pci Usb" ;;
  *) echo "--bus must be pci, usb or both" >&2; exit 2 ;;
esac

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDCORE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target reliability_soak_test CH365DLL CH375DLL -j"$(nproc)"

seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
rotate=$(( seconds > 600 ? 300 : 0 ))
rss=$(( seconds >= 600 ? 60 : 5 ))
echo "soak: ${minutes} min per bus ($bus)"
# One process per bus: the simulator reads its scenario once per process.
# The driver's start-up lines are dropped; the figures are kept.
status=0
for c in $cases; do
  set +e
  CARDCORE_SOAK_SECONDS=$seconds CARDCORE_SOAK_ROTATE_SECONDS=$rotate CARDCORE_SOAK_RSS_SECONDS=$rss \
    "$build/bin/reliability_soak_test" --gtest_filter="Soak.*${c}*" \
    | grep -v -E '^(card_type_x|Start_cpu|CARD [0-9]+ start_ch|start_372m|CH375WriteAuxData)'
  [ "${PIPESTATUS[0]}" = 0 ] || status=1
  set -e
done
exit $status
