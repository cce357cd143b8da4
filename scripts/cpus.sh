#!/usr/bin/env bash
# Prints how many processors this machine really gives us: the smallest of
# the online count, the cgroup's CPU quota, and what that many busy loops
# actually got in half a second (a shared or throttled machine gives less
# than it shows).
set -euo pipefail
n=$(nproc)
quota() {
  local q p
  if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r q p < /sys/fs/cgroup/cpu.max
  elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    q=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us); p=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
  else
    return
  fi
  if [ "$q" != max ] && [ "$q" -gt 0 ]; then echo $(( (q + p - 1) / p )); fi
}
q=$(quota || true)
if [ -n "$q" ] && [ "$q" -lt "$n" ]; then n=$q; fi
TIMEFORMAT='%3U %3S'
read -r u s < <( { time ( for _ in $(seq "$n"); do timeout 0.5 bash -c 'while :; do :; done' & done; wait ) ; } 2>&1 )
got=$(awk -v u="$u" -v s="$s" 'BEGIN { printf "%d", (u + s) / 0.5 + 0.5 }')
if [ "$got" -lt 1 ]; then got=1; fi
if [ "$got" -lt "$n" ]; then n=$got; fi
echo "$n"
