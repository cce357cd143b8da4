// Test-signal library: telephone-line signals at a given level, made
// deterministically from their parameters (and a seed where noise is
// involved). Used by the card simulator, by tests and by benchmarks; nothing
// of the driver core depends on it.
//
// All functions are pure or work on caller-owned buffers; they may be called
// from any thread. Sample rate is 8000 Hz; samples are signed 16-bit linear on
// the scale of G.711 A-law expansion (a 0 dBm0 sine peaks at kZeroDbm0Peak).
#ifndef PLAT_SIGNALS_SIGNALS_H
#define PLAT_SIGNALS_SIGNALS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::signals {

inline constexpr int kSampleRate = 8000;
inline constexpr double kZeroDbm0Peak = 22767.0;  // peak of a 0 dBm0 sine, 16-bit scale

double PeakFromDbm0(double dbm0);  // sine peak of that level
double RmsFromDbm0(double dbm0);   // RMS of that level (any waveform)
// Rounds to nearest (halves away from zero), clips to the 16-bit range; NaN
// gives -32768. Inline: the simulator calls it for every sample of every line.
// Written as selects rather than early returns so that a loop over a block
// compiles without data-dependent jumps (the sign of audio is unpredictable):
// clipping first to [-32768, 32767] and then truncating x +/- 0.5 gives what
// the rounding of the unclipped value gives.
inline int16_t Saturate16(double x) {
  x = x > -32768.0 ? x : -32768.0;  // also catches NaN
  x = x < 32767.0 ? x : 32767.0;
  return static_cast<int16_t>(static_cast<int32_t>(x + (x >= 0.0 ? 0.5 : -0.5)));
}

// Saturate16 of each of n float sums: out[i] = Saturate16(in[i]), the same
// value for every input, eight at a time in vector registers where the host
// has SSE2.
void Saturate16Block(const float* in, int16_t* out, size_t n);

// ---- tones ----
// Adds peak * sin(2*pi*freq*(first_index + i)/8000 + phase) to out[i], i < n.
// The phase depends only on the absolute index, so pieces can be made in any order.
void AddTone(float* out, size_t n, double freq_hz, double peak, uint64_t first_index,
             double phase = 0.0);
// The pieces of AddTone, for callers that keep a piece and add it again: the
// fraction of a cycle the tone stands at at first_index, and the n values
// AddTone adds for a piece starting at that fraction (written, not added). A
// piece depends on (freq_hz, peak, cycles, phase, n) alone, and a shorter
// piece is the start of a longer one.
double ToneCycles(double freq_hz, uint64_t first_index);
void ToneWave(float* out, size_t n, double freq_hz, double peak, double cycles, double phase = 0.0);
std::vector<int16_t> Tone(double freq_hz, double dbm0, size_t count, double phase = 0.0);
// Two tones; dbm0_low for the first, dbm0_low + twist_db for the second.
std::vector<int16_t> DualTone(double f_low, double f_high, double dbm0_low, double twist_db,
                              size_t count);

// ---- noise ----
// Uniform white noise in [-1, 1) addressed by (seed, index): the same pair gives
// the same value, so noise can be made piecewise and skipped over.
float NoiseValue(uint64_t seed, uint64_t index);
void AddNoise(float* out, size_t n, double rms, uint64_t seed, uint64_t first_index);
std::vector<int16_t> Noise(double dbm0, size_t count, uint64_t seed);

// ---- DTMF ----
struct DtmfParams {
  double level_dbm0 = -10.0;  // level of the low-group tone
  double twist_db = 0.0;      // high-group level minus low-group level
  double offset_pct = 0.0;    // both frequencies moved by this percentage
  int on_ms = 80;
  int off_ms = 80;
};
// Row and column frequency of a key of 0-9 * # A-D (lower case a-d too); false otherwise.
bool DtmfFrequencies(char key, double* low_hz, double* high_hz);
// Every digit: on_ms of the dual tone, then off_ms of silence. Empty when a key is invalid.
std::vector<int16_t> DtmfSequence(std::string_view keys, const DtmfParams& params);

// ---- FSK caller-ID ----
enum class FskStandard { kBell202, kV23 };
struct FskParams {
  FskStandard standard = FskStandard::kBell202;
  double level_dbm0 = -13.0;
  int seizure_bits = 300;        // alternating 0,1,0,1...
  int mark_bits = 180;           // steady 1s before the message
  int trailing_mark_bits = 10;   // steady 1s after the message
};
double FskMarkHz(FskStandard standard);   // 1200 / 1300
double FskSpaceHz(FskStandard standard);  // 2200 / 2100
inline constexpr double kFskBaud = 1200.0;
// Bit stream: seizure, marks, each byte as start bit 0, 8 data bits LSB first,
// stop bit 1, then the trailing marks.
std::vector<uint8_t> FskBits(std::span<const uint8_t> bytes, const FskParams& params);
// Phase-continuous modulation of FskBits at 1200 bit/s.
std::vector<int16_t> FskModulate(std::span<const uint8_t> bytes, const FskParams& params);

struct CallerId {
  std::string number;       // digits; empty: the absence marker below
  std::string name;         // multiple-message format only
  std::string datetime;     // "" or 8 digits MMDDHHMM
  char number_absent = 'O'; // sent for an empty number: 'O' out of area, 'P' private
};
// Two's complement of the byte sum: the message bytes plus it sum to 0 mod 256.
uint8_t CallerIdChecksum(std::span<const uint8_t> bytes);
// Single-message format: 0x04, length, date/time (8 digits, "01010000" when
// empty), number (number_absent when empty), checksum.
std::vector<uint8_t> CallerIdSingle(const CallerId& cid);
// Multiple-message format: 0x80, length, parameters 0x01 date/time (when given),
// 0x02 number (or 0x04 with number_absent when empty), 0x07 name (when given), checksum.
std::vector<uint8_t> CallerIdMultiple(const CallerId& cid);
// True when text is 8 decimal digits that make a month 01-12, day 01-31, hour 00-23, minute 00-59.
bool ValidCallerIdDateTime(std::string_view text);

// ---- G.711 A-law ----
uint8_t AlawEncode(int16_t sample);  // 16-bit sample, top 13 bits used
void AlawEncode(const int16_t* in, uint8_t* out, size_t n);
inline constexpr uint8_t kAlawSilence = 0xD5;

// ---- speech-like signal ----
// Syllables of a voiced sound (gliding pitch, two formants, smooth envelope)
// separated by short pauses, scaled so that the whole signal has the RMS of
// dbm0. Deterministic for a seed.
std::vector<int16_t> SpeechLike(double dbm0, size_t count, uint64_t seed);

}  // namespace plat::signals

#endif
