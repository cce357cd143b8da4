// The web page's picture of a recording, drawn in a process of its own
// (cardrecord --draw-picture IN OUT.png --name NAME --call-ms N): the
// analysis runs the driver's detectors, which in the service belong to the
// cards. IN is a record file (NAME ends in .rec) or a WAV recording, whose
// first part up to the last N ms (the answered call) was on-hook.
#pragma once

namespace cardrecord {

inline constexpr char kDrawPictureOption[] = "--draw-picture";
// The process's exit status.
int DrawPictureMain(int argc, char** argv);

}  // namespace cardrecord
