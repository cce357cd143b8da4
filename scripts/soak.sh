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
cmake --build "$build" --target reliability_soak_test linevolt CH365DLL CH375DLL -j"$(nproc)"

seconds=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')
rotate=$(( seconds > 600 ? 300 : 0 ))
rss=$(( seconds >= 600 ? 60 : 5 ))
echo "soak: ${minutes} min per bus ($bus)"
# Alongside, a tool runs 256 busy channels for the same time and its memory
# is sampled: linevolt on 16 x 16 lines (examples/soak_tool_pci16x16.toml),
# started with one key and ended with a second.
root=$PWD
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/keys"
(cd "$work" && CARDCORE_SIM="$root/examples/soak_tool_pci16x16.toml" CARDCORE_AUDIO=none \
   exec "$root/$build/bin/linevolt" < keys > /dev/null 2>&1) &
tool=$!
tool_start=$(date +%s)
exec 3> "$work/keys"
sleep 3
printf k >&3
(
  t=0
  while kill -0 "$tool" 2>/dev/null; do
    awk -v t="$t" '/^VmRSS/ { r = $2 } /^VmHWM/ { h = $2 } END { if (r) print t, r, h }' \
      "/proc/$tool/status" >> "$work/tool_rss" 2>/dev/null
    sleep "$rss"; t=$((t + rss))
  done
) &
sampler=$!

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

tool_ticks=$(awk '{ print $14 + $15 }' "/proc/$tool/stat" 2>/dev/null || echo 0)
tool_secs=$(( $(date +%s) - tool_start ))
printf k >&3
exec 3>&-
wait "$tool" || status=1
wait "$sampler" || true
awk -v t="$tool_ticks" -v hz="$(getconf CLK_TCK)" -v s="$tool_secs" \
  'BEGIN { printf "linevolt CPU share: %.1f%% of one core over %d s\n", 100 * t / hz / s, s }'
echo "linevolt, 256 channels: resident memory (s: VmRSS kB / VmHWM kB):"
awk '{ printf " %s:%s/%s", $1, $2, $3 } END { print "" }' "$work/tool_rss"
awk 'NR == 1 { first = $2 } NR > 1 && !w && $1 >= '"$seconds"' / 4 { w = $2 } { last = $2 }
     END { if (!w) w = first; printf "linevolt memory growth after warm-up: %d kB\n", last - w }' "$work/tool_rss"
exit $status
