#!/usr/bin/env bash
# Longer fuzzing than the CI's 15 s per target (not part of the CI): builds the
# libFuzzer targets, runs every one for N minutes over a copy of its seed corpus
# (fuzz/corpus/<name>/), and prints per target the executions, the corpus it
# grew to and the crashes found. Inputs that crashed, leaked, timed out or ran
# out of memory are kept in the output folder; the status is 1 when there are any.
#
#   scripts/fuzz_long.sh [--minutes N] [--jobs J] [--only NAME] [--out DIR]
#
# --minutes 5 by default; --jobs runs that many targets at once (default 1);
# --only fuzzes one target (e.g. --only scenario); --out keeps the corpora and
# findings (default: a new folder under /tmp, printed at the end).
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=5
jobs=1
only=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -n "$out" ] || out=$(mktemp -d /tmp/cardcore_fuzz_long_XXXXXX)
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
secs=$(awk -v m="$minutes" 'BEGIN { printf "%d", m * 60 }')

targets=()
for bin in build/fuzz/bin/*_fuzz; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin" _fuzz)
  [ -z "$only" ] || [ "$name" = "$only" ] || continue
  targets+=("$name")
done
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz target${only:+ named $only}" >&2; exit 2; }

run_one() {
  local name=$1 dir="$out/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [ -d "fuzz/corpus/$name" ] && cp -rn "fuzz/corpus/$name/." "$dir/corpus/"
  # The targets' own scratch files land in the target's folder.
  (cd "$dir" && "$OLDPWD/build/fuzz/bin/${name}_fuzz" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$dir/artifacts/" corpus >"$dir/log" 2>&1) || true
}

echo "fuzzing ${#targets[@]} target(s) for $minutes min each, $jobs at a time; output in $out"
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

status=0
printf '%-18s %14s %10s %8s %8s\n' target executions exec/s corpus crashes
for name in "${targets[@]}"; do
  dir="$out/$name"
  execs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$dir/log" | tail -1)
  rate=$(awk -v e="${execs:-0}" -v s="$secs" 'BEGIN { printf "%d", e / s }')
  corpus=$(find "$dir/corpus" -type f | wc -l)
  crashes=$(find "$dir/artifacts" -type f | wc -l)
  printf '%-18s %14s %10s %8s %8s\n' "$name" "${execs:-?}" "$rate" "$corpus" "$crashes"
  if [ "$crashes" -gt 0 ] || [ -z "$execs" ]; then
    status=1
    echo "  $name: see $dir/log and $dir/artifacts/" >&2
  fi
done
exit $status
