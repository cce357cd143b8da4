#!/usr/bin/env bash
# Sets up, builds and runs the main job on the simulated cards.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target linevolt cidcapture
./build/default/bin/linevolt </dev/null
