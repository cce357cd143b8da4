#!/usr/bin/env bash
# Talk-off figure of the DTMF detector: speech in several voices, made with
# espeak-ng and resampled to 8 kHz with sox, run through our detector and
# spandsp's DTMF receiver (BM_TalkOff in the benchmark binary).
#
#   scripts/dsp_talkoff.sh [build-dir] [corpus]   (default build/default, corpus 1; 1, 2 or 3)
#
# Corpora 1 and 3 (24 voices, many of them high-pitched) are the sets the DTMF
# guard's thresholds were chosen on; corpus 2 (other texts, other voices) was
# kept aside to check them. Besides the false digits (BM_TalkOff, detector
# alone) the benchmarks print the detection figures (BM_DtmfDetection) over a
# background of the corpus's first file, and both through the whole core on
# simulated lines (BM_DtmfOnSimulatedLines, the first 16 files). The audio
# goes to <build-dir>/talkoff[2|3]/ as signed 16-bit mono .raw files.
set -euo pipefail

build=${1:-build/default}
corpus=${2:-1}
out="$build/talkoff"
[ "$corpus" = 1 ] || out="$build/talkoff$corpus"
mkdir -p "$out"

text="The quick brown fox jumps over the lazy dog. Please call me back at your \
earliest convenience, the number is five five five, one two three four. \
We will be closed on Monday and Tuesday, and open again on Wednesday morning \
at nine o'clock. Thank you for calling; your call is important to us, \
please stay on the line and an operator will be with you shortly. \
She sells sea shells by the sea shore, and the shells she sells are surely \
sea shells. Numbers: zero, one, two, three, four, five, six, seven, eight, nine."

# voice:speed (words per minute):pitch
voices="en:160:50 en-us:175:40 en+f3:150:70 en+m3:190:30 de:160:50 fr:170:60 \
es:165:45 it:160:55 cmn:150:50 ru:165:40 en+f5:140:85 en+m7:180:20"

if [ "$corpus" = 2 ]; then
  text="Good afternoon, you have reached the accounts department. Our offices are open \
from eight thirty until half past five, Monday to Friday. If you know the extension of \
the person you wish to speak to, you may dial it at any time. Otherwise, please hold, \
and your call will be answered in the order it was received. Remember that invoices \
can also be paid online, and that statements are sent at the end of every month. \
Yesterday it rained all afternoon, but the forecast promises sunshine for the weekend, \
with a gentle breeze from the west and temperatures around twenty degrees."
  voices="en-gb:150:45 en-us+f2:170:65 en+m1:185:35 nl:160:50 pt:165:55 pl:155:45 \
sv:170:50 el:160:60 hi:150:50 vi:160:55 en+f4:145:80 en+m5:200:25"
fi

if [ "$corpus" = 3 ]; then
  text="Hello, this is the front desk. I'm afraid the manager is in a meeting until four, but I \
can take a message for her. Could you spell your surname for me, please? Lovely, and what is the \
best time to reach you? We have had a lot of calls about the new timetable; the buses will run \
every twelve minutes from the station, and every twenty after seven in the evening. Oh, really? \
I didn't know that! Well, I suppose we shall see how it goes. My grandmother always said that \
patience is a virtue, and she was usually right about these things. Anyway, have a wonderful \
day, and goodbye."
  voices="en+f1:160:60 en+f2:170:75 en+f4:150:90 en+annie:165:70 en+belinda:155:80 \
en+linda:170:65 en+grandma:140:75 en+m2:175:35 en+m4:165:45 en+m6:180:30 en+m8:160:55 af:160:60 \
cs:165:70 da:170:50 fi:160:80 hu:155:65 tr:170:60 ja:160:75 ko:150:85 id:165:70 ca:160:90 \
en-gb-x-rp+f3:150:95 es-419+f2:170:80 it+f4:160:99"
fi

for v in $voices; do
  IFS=: read -r voice speed pitch <<<"$v"
  name=${voice//+/_}
  if [ ! -s "$out/$name.raw" ]; then
    espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$out/$name.wav" "$text $text"
    sox "$out/$name.wav" -r 8000 -c 1 -b 16 -e signed-integer -t raw "$out/$name.raw" gain -n -3
    rm -f "$out/$name.wav"
  fi
done

CARDCORE_TALKOFF_DIR="$out" "$build/bin/cardcore_bench" --benchmark_filter='BM_TalkOff|BM_DtmfDetection|BM_DtmfOnSimulatedLines' \
  --benchmark_counters_tabular=true
