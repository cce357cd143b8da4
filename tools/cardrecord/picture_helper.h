// The web page's picture of a recording, drawn in a process of its own
// (cardrecord --draw-picture IN OUT.png --name NAME --on-hook-permille N):
// the analysis runs the driver's detectors, which in the service belong to
// the cards. IN is a record file (NAME ends in .rec), whose state bytes say
// when the line was on-hook, or a WAV recording, which has none: its first
// N thousandths count as on-hook (the share of the call before its answer,
// from the call log, for a recording that began at the first ring).
#pragma once

namespace cardrecord {

inline constexpr char kDrawPictureOption[] = "--draw-picture";
// The process's exit status.
int DrawPictureMain(int argc, char** argv);

}  // namespace cardrecord
