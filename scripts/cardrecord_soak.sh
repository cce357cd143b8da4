#!/usr/bin/env bash
# Soak run of the recording service on the simulated cards: 16 newer PCI cards
# x 16 lines, every line with a generated schedule of calls (incoming with
# caller-ID or a private number, outgoing with digits), for an hour at real
# time. Checks that every call has exactly one complete row and one recording
# of the right length, and that the service's memory stays flat; prints the
# counts and the memory at mid-run and at the end.
#
#   scripts/cardrecord_soak.sh [--minutes N] [--cards N] [--speed S] [--web-clients N] [--build DIR]
#
# --web-clients N also runs the web page, with wrk keeping N connections busy
# on it for the whole run (scripts/cardrecord_web_load.sh); then no frame may
# be lost and no card may stall either.
#
# The CI runs the same test for 20 s on 2 cards at speed 2 (ctest, label cardrecord).
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=60
cards=16
speed=1
web_clients=0
build=build/soak
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --cards) cards=$2; shift 2 ;;
    --speed) speed=$2; shift 2 ;;
    --web-clients) web_clients=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

./scripts/setup.sh
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCARDCORE_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target cardrecord_service_test cardrecord CH365DLL CH375DLL -j"$(nproc)"
CARDRECORD_SOAK_SECONDS=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }') \
CARDRECORD_SOAK_CARDS=$cards CARDRECORD_SOAK_SPEED=$speed CARDRECORD_SOAK_WEB_CLIENTS=$web_clients \
  "$build/bin/cardrecord_service_test" --gtest_filter='CardrecordSoak.*'
