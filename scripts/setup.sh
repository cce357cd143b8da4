#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (only those missing).
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
      libgtest-dev libgmock-dev libbenchmark-dev
      libgsm1-dev libgsm-tools libasound2-dev libtomlplusplus-dev libsndfile1-dev
      libspandsp-dev espeak-ng sox libcairo2-dev fonts-dejavu-core
      libusb-1.0-0-dev umockdev libumockdev-dev
      libsqlite3-dev sqlite3 libpq-dev postgresql
      libcpp-httplib-dev libssl-dev chromium chromium-driver wrk
      dpkg-dev file groff-base man-db)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
