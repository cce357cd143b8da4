#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite:
#   1. the normal build (warnings as errors) and every test;
#   2. the same suite under AddressSanitizer + UndefinedBehaviorSanitizer;
#   3. the threaded tests (platform, audio, transports, simulator, session, end to end, soak)
#      under ThreadSanitizer;
#   4. every libFuzzer target for a bounded time over its corpus in fuzz/corpus/.
# FUZZ_SECONDS (default 10) sets the time per fuzz target; SKIP_SANITIZERS=1 runs step 1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# As many jobs as the machine really runs at once (a container may show more
# processors than its quota lets it use; oversubscribed, the tests that hold
# cards to their pace against the wall clock fall behind).
jobs=$(./scripts/cpus.sh)
# Most tests spend their time waiting on the simulated cards' real time, so
# two run per processor; the ones that hold cards to their pace claim two
# slots each (tests/CMakeLists.txt).
tjobs=$((jobs * 2))
echo "using $jobs parallel jobs, $tjobs test slots (nproc: $(nproc))"
stage() { echo; echo "=== $* === (${SECONDS} s in)"; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Runs ctest, keeping its summary line for the closing count. Several tests
# hold the simulated cards to their block rate against the wall clock; on an
# overloaded machine one can miss by a block, so a failed test is run once
# more (both runs stay in the log) before the stage fails.
run_ctest() { ctest --repeat until-pass:2 "$@" | tee -a "$log"; }

stage "normal build"
cmake --preset ci >/dev/null
cmake --build --preset ci -j"$jobs"
run_ctest --preset ci -j"$tjobs"

summary() {
  local total
  total=$(grep -Eo 'tests failed out of [0-9]+' "$log" | awk '{s += $5} END {print s + 0}')
  echo
  echo "all stages: $total passed, 0 failed"
}
stage "install and use from another project (CMake package and pkg-config)"
inst=$(mktemp -d)
cmake --install build/ci --prefix "$inst/prefix" >/dev/null
PKG_CONFIG_PATH="$inst/prefix/lib/pkgconfig:$inst/prefix/lib/$(gcc -print-multiarch)/pkgconfig" \
  cmake -S cmake/consumer -B "$inst/build" -DCMAKE_PREFIX_PATH="$inst/prefix" >/dev/null
cmake --build "$inst/build" >/dev/null
(cd "$inst" && CARDCORE_AUDIO=none ./build/consumer_cmake </dev/null >/dev/null && \
  CARDCORE_AUDIO=none ./build/consumer_pkgconfig </dev/null | tail -1)
rm -rf "$inst"

stage "Debian packages: build, install into a temporary root, use from there"
./scripts/package_check.sh build/ci

if [ "${SKIP_SANITIZERS:-0}" = 1 ]; then summary; exit 0; fi

stage "ASan + UBSan"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 run_ctest --preset asan -j"$tjobs"

stage "TSan (threaded tests)"
cmake --preset tsan >/dev/null
# Only the test executables of those folders (and what they start) are built.
tsan_labels='platform|audio|pci|usb|sim|session|e2e|pipeline|reliability'
mapfile -t tsan_targets < <(ninja -C build/tsan -t targets all |
  grep -oE "^($tsan_labels)_[a-z0-9_]+_test:" | tr -d :)
cmake --build --preset tsan -j"$jobs" --target "${tsan_targets[@]}"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  run_ctest --preset tsan -j"$tjobs" -L "$tsan_labels"

stage "fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"
secs=${FUZZ_SECONDS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work" "$log"' EXIT
for bin in build/fuzz/bin/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin" _fuzz)
  mkdir -p "$work/$name"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/$name/"
  echo "fuzzing $name for ${secs}s"
  (cd "$work" && "$OLDPWD/$bin" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=0 "$work/$name" 2>"$work/$name.log") || { tail -50 "$work/$name.log"; exit 1; }
  grep -E '^#[0-9]+.*DONE' "$work/$name.log" | tail -1 || true
done
echo "fuzz targets: all ran clean"
summary
