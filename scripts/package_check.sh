#!/usr/bin/env bash
# Builds the Debian packages of a build folder with CPack, installs them into a
# temporary root with dpkg --root (the host provides their dependencies), and
# uses them from there as a user would:
#   - every man page present, rendering without warnings, with a NAME line;
#   - the systemd unit of cardrecord starting the installed program;
#   - linevolt from the installed tools on the installed simulator and example scenario;
#   - the installed example application built from the installed package through
#     CMake (C and C++), pkg-config, and a project that enables only C;
#   - that application run against the installed simulator: one call recorded, its
#     digits and caller-ID seen.
# Usage: scripts/package_check.sh [BUILD_DIR]   (default build/ci)
set -euo pipefail
build=${1:-build/ci}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

(cd "$build" && rm -f ./*.deb && cpack -G DEB >/dev/null 2>&1) || fail "cpack failed"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info"
touch "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-script-chrootless -i "$build"/cardcore-*.deb \
  >/dev/null 2>&1 || fail "dpkg could not install the packages"
for p in cardcore-dev cardcore-tools cardcore-simulator; do
  dpkg --root="$root" -s "$p" 2>/dev/null | grep -q '^Status: install ok installed' || fail "$p is not installed"
done

usr=$root/usr
sim=$(dirname "$(find "$usr/lib" -path '*cardcore/simulator/libCH365DLL.so' | head -1)")
[ -f "$sim/libCH375DLL.so" ] || fail "the simulator libraries are not installed"
export CARDCORE_AUDIO=none CARDCORE_CH365_LIB=$sim/libCH365DLL.so CARDCORE_CH375_LIB=$sim/libCH375DLL.so
for page in man1/cidcapture.1 man1/linevolt.1 man1/recordinfo.1 man1/recordconvert.1 man3/cardcore.3 \
  man5/cardcore-scenario.5 man8/cardrecord.8; do
  [ -f "$usr/share/man/$page" ] || fail "man page $page is missing"
  # Each page renders without a warning and has a NAME line that whatis reads.
  warnings=$(groff -man -ww -z "$usr/share/man/$page" 2>&1) || fail "man page $page does not render"
  [ -z "$warnings" ] || fail "man page $page: $warnings"
  lexgrog "$usr/share/man/$page" >/dev/null 2>&1 || fail "man page $page: no NAME line for whatis"
done
"$usr/bin/linevolt" --version | grep -q '^linevolt (cardcore) ' || fail "linevolt --version"
unit=$usr/lib/systemd/system/cardrecord.service
[ -f "$unit" ] || fail "the systemd unit of cardrecord is missing"
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$exec_start" = /usr/bin/cardrecord ] || fail "the systemd unit starts '$exec_start', not the installed /usr/bin/cardrecord"
# Type=simple: the process systemd starts is the service itself, which must stay in the foreground.
grep -q '^Type=simple$' "$unit" && grep -q '^ExecStart=[^ ]* .*--foreground' "$unit" ||
  fail "the systemd unit is not Type=simple with cardrecord --foreground"
"$root$exec_start" --version | grep -q '^cardrecord (cardcore) ' || fail "cardrecord --version"

work=$root/work
mkdir -p "$work"
cd "$work"
lines=$({ sleep 1; printf ' '; sleep 1; printf ' '; } |
  CARDCORE_SIM=$usr/share/cardcore/examples/sim_usb_16_4.toml "$usr/bin/linevolt" 2>/dev/null |
  grep -a -c 'LineVoltage1-8') || true
[ "$lines" -ge 5 ] || fail "installed linevolt showed $lines voltage lines on the installed simulator"
echo "installed linevolt on the installed simulator: $lines voltage lines"

app=$usr/share/cardcore/example-app
PKG_CONFIG_PATH=$(dirname "$(find "$usr/lib" -name cardcore.pc | head -1)") \
  cmake -S "$app" -B "$work/app" -DCMAKE_PREFIX_PATH="$usr" >/dev/null || fail "example app: configure"
cmake --build "$work/app" >/dev/null || fail "example app: build"
mkdir -p "$work/c_only"
cat >"$work/c_only/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(app C)
find_package(cardcore REQUIRED)
add_executable(recorder_c $app/recorder.c)
target_link_libraries(recorder_c PRIVATE cardcore::cardcore)
CMAKE
cmake -S "$work/c_only" -B "$work/c_only/build" -DCMAKE_PREFIX_PATH="$usr" >/dev/null || fail "C-only project: configure"
cmake --build "$work/c_only/build" >/dev/null || fail "C-only project: link"

sed 's/^speed = 1.0/speed = 4.0/' "$app/call.toml" >"$work/call.toml"
for bin in c_only/build/recorder_c app/recorder app/recorder_cxx app/recorder_pkgconfig; do
  rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run"
  out=$(CARDCORE_SIM=$work/call.toml "$work/$bin" 3) || fail "$bin failed"
  echo "$out" | grep -q 'line 0: off-hook, recording into call-0-1.rec' || fail "$bin: no recording: $out"
  [ "$(echo "$out" | grep 'line 0: digits' | sed 's/.*digits //' | tr -d '\n')" = 123 ] || fail "$bin: digits: $out"
  echo "$out" | grep -q 'caller-ID bytes 04 ' || fail "$bin: no caller-ID: $out"
  size=$(stat -c %s call-0-1.rec)
  [ "$size" -gt 0 ] && [ $((size % 34)) -eq 0 ] || fail "$bin: record file of $size bytes"
  cd "$work"
done
echo "example application (C, C++, pkg-config, C-only project) recorded a call on the installed simulator"
