// Wave input and output devices that notify a thread by message.
//
// The device is chosen by the environment variable CARDCORE_AUDIO when it is
// opened:
//   unset          the default ALSA capture and playback devices
//   alsa:NAME      the ALSA PCM NAME for both directions (alsa:null needs no hardware)
//   none           no device: every open fails
//   file:PATH      an input clocked in real time by the monotonic clock (one
//                  buffer of silence per buffer time), and an output written
//                  to the WAV file PATH, whose header is valid at every moment
// CARDCORE_AUDIO_SPEED (a number > 0, default 1) runs the file: input clock
// that many times faster, for tests.
//
// A device owns one thread. Buffers are handed over as WaveHdr chains, as with
// the platform's wave API: an input buffer is filled and then announced with
// MM_WIM_DATA (wParam = device, lParam = header); an output buffer is played
// and then announced with MM_WOM_DONE (wParam = device, lParam = header). The
// device writes a header only while it is queued and never after it posted
// the notification, so the receiver may use the header at once.
//
// Threads: all calls may come from any thread, but one device is driven by one
// thread at a time (the monitor's threads). Close joins the device thread;
// nothing is posted after Close returns.
#pragma once

#include <cstdint>

#include "platform/message_queue.h"

namespace plat {

inline constexpr uint32_t MM_WOM_DONE = 0x3BD;
inline constexpr uint32_t MM_WIM_DATA = 0x3C0;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

// Results.
inline constexpr int MMSYSERR_NOERROR = 0;
inline constexpr int MMSYSERR_ERROR = 1;
inline constexpr int MMSYSERR_INVALHANDLE = 5;
inline constexpr int MMSYSERR_NODRIVER = 6;
inline constexpr int MMSYSERR_NOMEM = 7;
inline constexpr int MMSYSERR_INVALPARAM = 11;
inline constexpr int WAVERR_BADFORMAT = 32;
inline constexpr int WAVERR_STILLPLAYING = 33;
inline constexpr int WAVERR_UNPREPARED = 34;

// Header flags.
inline constexpr uint32_t WHDR_DONE = 0x01;
inline constexpr uint32_t WHDR_PREPARED = 0x02;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

struct WaveFormat {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
};

struct WaveHdr {
  char* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  WaveHdr* lpNext;      // the device's own link while the header is queued
  uintptr_t reserved;
};

class WaveDevice;
using HWaveIn = WaveDevice*;
using HWaveOut = WaveDevice*;

// Only 16-bit PCM, 1 or 2 channels, 8000 samples per second, is accepted.
int WaveInOpen(HWaveIn* out, const WaveFormat* format, MessageQueue* notify);
int WaveInPrepareHeader(HWaveIn dev, WaveHdr* h);
int WaveInUnprepareHeader(HWaveIn dev, WaveHdr* h);
int WaveInAddBuffer(HWaveIn dev, WaveHdr* h);
int WaveInStart(HWaveIn dev);
// Stops input and returns every queued buffer (marked done, MM_WIM_DATA posted).
int WaveInReset(HWaveIn dev);
// Resets the device, ends its thread and releases it.
int WaveInClose(HWaveIn dev);

int WaveOutOpen(HWaveOut* out, const WaveFormat* format, MessageQueue* notify);
int WaveOutPrepareHeader(HWaveOut dev, WaveHdr* h);
int WaveOutUnprepareHeader(HWaveOut dev, WaveHdr* h);
int WaveOutWrite(HWaveOut dev, WaveHdr* h);
// Stops playback and returns every queued buffer (marked done, MM_WOM_DONE posted).
int WaveOutReset(HWaveOut dev);
int WaveOutClose(HWaveOut dev);

}  // namespace plat
