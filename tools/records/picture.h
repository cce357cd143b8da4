// A picture of a recording (PNG, drawn with cairo): over the time axis the
// waveform envelope, the on/off-hook band from the state bytes, the voice
// activity, the caller-ID bursts and DTMF digits as labelled marks, the
// decoded caller-ID as a caption and a time axis in seconds.
//
// The layout and the colours are fixed here so that a reader of the picture
// (the tests) can find each band and mark by its pixels.
//
// Thread: any; cairo is used through one surface per call.
#pragma once

#include <cstdint>
#include <string>

#include "tools/records/analysis.h"

namespace records {

struct Rgb {
  uint8_t r, g, b;
};

inline constexpr Rgb kBackground{255, 255, 255};
inline constexpr Rgb kWaveColour{30, 70, 150};      // waveform envelope
inline constexpr Rgb kOnHookColour{200, 200, 200};  // hook band: the line was on-hook
inline constexpr Rgb kOffHookColour{40, 160, 60};   // hook band: the line was off-hook
inline constexpr Rgb kVoiceColour{240, 150, 0};     // voice activity band
inline constexpr Rgb kBurstColour{200, 30, 30};     // caller-ID burst mark (events band)
inline constexpr Rgb kDigitColour{120, 40, 180};    // DTMF digit mark (events band)

// Where things are, in pixels (y grows downwards).
struct PictureLayout {
  int width = 1200, height = 370;
  int left = 70, right = 20;           // plot area: x from left to width - right
  int caption_top = 8;                 // two caption lines
  int events_top = 52, events_height = 34;   // burst bars and digit ticks, labelled above
  int wave_top = 90, wave_height = 170;
  int hook_top = 268, hook_height = 22;
  int voice_top = 296, voice_height = 14;
  int axis_top = 318;                  // time axis line, ticks and labels below it
  double seconds = 1.0;                // recording length the plot width stands for

  int plot_width() const { return width - left - right; }
  // The pixel column of a time (seconds from the start), clamped to the plot.
  int X(double t) const;
};

// The layout for a recording of `seconds` in a picture of the given size.
PictureLayout LayoutFor(double seconds, int width = 1200, int height = 370);

// Draws the analysis of `file` into the PNG `png_path`. False with a
// one-line reason naming the file.
bool DrawRecordingPng(const std::string& file, const Analysis& a, const PictureLayout& layout,
                      const std::string& png_path, std::string* error);

// Frees what cairo and fontconfig keep for the whole process (font caches),
// for a tool that is done drawing; no cairo object may be in use.
void ReleasePictureCaches();

}  // namespace records
