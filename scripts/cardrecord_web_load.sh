#!/usr/bin/env bash
# The recording service with its web page under load: the soak of
# scripts/cardrecord_soak.sh (16 cards x 16 lines, every call checked: one
# complete row and one recording of the right length each, no frame lost, no
# card stalled) while wrk keeps 50 connections busy polling the live lines
# and fetching recordings in ranges (scripts/cardrecord_web_load.lua), all on
# this machine, for 2 minutes. wrk stands in for browsers on other hosts and
# runs at the lowest priority (nice 19); the page's own threads run at nice
# 10. Prints wrk's figures and the soak's counts.
# Options as for scripts/cardrecord_soak.sh; later ones win.
set -euo pipefail
exec "$(dirname "$0")/cardrecord_soak.sh" --minutes 2 --web-clients 50 "$@"
