#!/usr/bin/env bash
# The demo: installs what is needed, builds, and runs the two tools on simulated
# cards. First linevolt, while one line goes off-hook and back; then cidcapture
# on a card whose first line rings three times with caller-ID, as a user at an
# installation would run it: start key, three calls, exit key. Last it shows
# what the record file holds (recordinfo, with a picture of the recording) and
# converts it to a WAV file that any player opens (recordconvert).
#
#   ./scripts/demo.sh                 keys are pressed for you, at the right moments
#   ./scripts/demo.sh --interactive   you press them (on a terminal)
#
# Everything it makes lands in build/demo/ (1.gsm, 1.wav, 1.png, the scenarios).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

interactive=0
[ "${1:-}" = "--interactive" ] && [ -t 0 ] && interactive=1

./scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target cidcapture linevolt recordinfo recordconvert CH365DLL CH375DLL >/dev/null
bin=$root/build/default/bin

out=$root/build/demo
mkdir -p "$out"
rm -f "$out/1.gsm" "$out/1.wav" "$out/1.png"
# The example scenario: three calls on line 0 within 40 s, in real time.
cp examples/sim_three_calls.toml "$out/three_calls.toml"

export CARDCORE_SIM=$out/three_calls.toml   # the simulated card and what happens on its lines
export CARDCORE_DRIVE_C=$out                 # c:\1.gsm is build/demo/1.gsm
export CARDCORE_AUDIO=${CARDCORE_AUDIO:-none}
cd "$out"                                    # no CARD_CFG.TXT here: built-in settings

cat >"$out/off_hook.toml" <<'TOML'
# One idle 16-line card; line 3 (index 2) is picked up after 2 s and hung up after 4 s.
[[card]]
bus = "pci"
family = "newer"
lines = 16
[[card.line]]
index = 2
events = [{ at_ms = 2000, kind = "off_hook" }, { at_ms = 4000, kind = "on_hook" }]
TOML
echo "== linevolt: line voltages of lines 1-8 every 240 ms; line 3 is off-hook from 2 s to 4 s"
{ printf ' '; sleep 5; printf ' '; } | CARDCORE_SIM=$out/off_hook.toml "$bin/linevolt" | grep -a 'MaxV1-8' || true
echo

echo "== cidcapture on a simulated 16-line card; line 0 rings three times with caller-ID"
if [ "$interactive" = 1 ]; then
  echo "   press a key to start recording, and again after the third call (about 40 s)"
  "$bin/cidcapture"
else
  # The start key (read once the instructions are up), the exit key once the third call is over.
  { printf ' '; sleep 41; printf ' '; } | "$bin/cidcapture"
fi
echo
echo
echo "== what c:\\1.gsm holds"
"$bin/recordinfo" --png "$out/1.png" "$out/1.gsm"
echo "   (a picture of the recording: build/demo/1.png)"

# To listen: the GSM 06.10 frames decoded into a 16-bit PCM WAV file.
"$bin/recordconvert" "$out/1.gsm" "$out/1.wav"
printf 'decoded: %.2f s of audio, peak %.2f of full scale, in build/demo/1.wav\n' \
  "$(soxi -D "$out/1.wav")" "$(sox "$out/1.wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')"
