// Straightforward transcriptions of the DTMF detector and the FSK decoder,
// written step by step without any of the speed-ups of core/dsp: shifted
// delay lines, windows re-summed every sample, the 15-step restoring
// division every time, one filter after the other. The tests run them beside
// the real detectors and require identical results, sample by sample.
#pragma once

#include <cstdint>
#include <cstdlib>

// The transcriptions run beside the detectors over millions of samples; in
// the unoptimised sanitizer build they would cost more than everything they
// check. GCC compiles them optimised there too (the checks stay in).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("O2")
#endif

namespace ref {

inline int16_t W16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
inline int32_t Sh15(int32_t a, int32_t b) { return (a * b) >> 15; }

// Restoring division, 15 steps; the remainder is a wrapping 32-bit register.
inline int16_t DivQ15(int16_t a, int16_t b, bool* div_by_zero = nullptr) {
  if (b == 0) {
    if (div_by_zero) *div_by_zero = true;
    return 0;
  }
  if (a == 0) return 0;
  if (a >= b) return 0x7FFF;
  uint32_t rem = static_cast<uint32_t>(static_cast<int32_t>(a));
  int32_t quo = 0;
  for (int i = 0; i < 15; ++i) {
    rem = rem * 2u;
    quo = quo * 2;
    int16_t low = static_cast<int16_t>(static_cast<uint16_t>(rem & 0xFFFFu));
    if (low >= b) {
      rem = rem - static_cast<uint32_t>(static_cast<int32_t>(b));
      quo = quo + 1;
    }
  }
  return static_cast<int16_t>(quo);
}

// ---------------------------------------------------------------- DTMF ----
struct Dtmf {
  int32_t remain = 120;
  uint8_t prev_digit = 16;
  int32_t rearmed = 1;
  int16_t* hist_pos = hist;
  int16_t hist[32] = {};
  int16_t goertzel[8][2] = {};  // [k][0] = s(n-2), [k][1] = s(n-1)
  int16_t energy[8] = {};

  Dtmf() = default;
  Dtmf(const Dtmf&) = delete;
  Dtmf& operator=(const Dtmf&) = delete;
};

// Inputs the detector reads from the driver state at each evaluation.
struct DtmfEnv {
  uint8_t block_len = 120;
  uint32_t hook_history = 0;
  uint8_t cid_rcv_mode = 0;
};

inline const int16_t kDtmfCoef[8] = {27980, 26956, 25701, 24219, 19073, 16325, 13085, 9315};
inline const uint16_t kDtmfTable[16] = {0x0301, 0x0000, 0x0001, 0x0002, 0x0100, 0x0101,
                                        0x0102, 0x0200, 0x0201, 0x0202, 0x0003, 0x0103,
                                        0x0203, 0x0303, 0x0300, 0x0302};

inline void PeakScan(const int16_t* e, int16_t& max, int16_t& second, int& idx) {
  max = e[0];
  second = 0;
  idx = 0;
  for (int i = 1; i < 4; ++i) {
    if (e[i] > max) {
      second = max;
      max = e[i];
      idx = i;
    } else if (i == 1) {
      second = e[i];
    } else if (e[i] > second) {
      second = e[i];
    }
  }
}

// Returns 1 and sets *digit when a digit is reported.
inline int DtmfStep(Dtmf& s, const DtmfEnv& env, int16_t x, uint8_t* digit) {
  *s.hist_pos = x;
  s.hist_pos++;
  if (s.hist_pos == s.hist + 32) s.hist_pos = s.hist;
  int32_t total = 0;
  for (int i = 0; i < 32; ++i) total += std::abs(static_cast<int32_t>(s.hist[i]));
  int32_t mean32 = total >> 5;
  int16_t mean = W16(mean32);
  if (mean > 96) {
    int16_t g = DivQ15(96, mean);
    x = W16((static_cast<int32_t>(x) * g) >> 15);
  }
  if (s.remain > 0) {
    s.remain = s.remain - 1;
    for (int k = 0; k < 8; ++k) {
      int16_t older = s.goertzel[k][0];
      int16_t newer = s.goertzel[k][1];
      int16_t diff = W16(static_cast<int32_t>(x) - older);
      int16_t even = W16(diff & 0xFFFE);
      int16_t prod = W16(Sh15(kDtmfCoef[k], newer));
      int16_t st = W16(even + W16(2 * prod));
      s.goertzel[k][0] = newer;
      s.goertzel[k][1] = st;
    }
    return 0;
  }
  s.remain = env.block_len;
  for (int k = 0; k < 8; ++k) {
    int16_t a = s.goertzel[k][0];
    int16_t b = s.goertzel[k][1];
    int16_t t16 = W16(Sh15(a, a) + Sh15(b, b));
    int16_t t = static_cast<int16_t>(t16 >> 1);
    int16_t p = W16(Sh15(a, b));
    int32_t q = Sh15(p, kDtmfCoef[k]);
    s.energy[k] = W16(2 * (t - q));
  }
  for (int k = 0; k < 8; ++k) s.goertzel[k][0] = s.goertzel[k][1] = 0;
  int16_t low_max, low_second, high_max, high_second;
  int low_idx, high_idx;
  PeakScan(s.energy, low_max, low_second, low_idx);
  PeakScan(s.energy + 4, high_max, high_second, high_idx);
  int32_t sum = static_cast<int32_t>(low_max) + static_cast<int32_t>(high_max);
  if (sum > 1500) {
    if (s.rearmed != 1) return 0;
  } else if (sum > 400) {
    return 0;
  } else {
    if (s.rearmed != 1) s.rearmed = s.rearmed + 1;
    return 0;
  }
  if (!(env.cid_rcv_mode != 0 && env.hook_history != 0)) {
    bool twist_ok;
    if (low_max > high_max) {
      twist_ok = high_max > W16(Sh15(3276, low_max));
    } else {
      twist_ok = low_max > W16(Sh15(6553, high_max));
    }
    if (!twist_ok) return 0;
    bool pure = low_second <= W16(Sh15(3932, low_max)) && high_second <= W16(Sh15(3932, high_max));
    if (!pure) return 0;
  }
  int key = low_idx * 256 + high_idx;
  uint8_t code = 0;
  for (uint8_t c = 0; c < 16; ++c) {
    if (kDtmfTable[c] == key) {
      code = c;
      break;
    }
  }
  if (code == s.prev_digit) {
    *digit = code;
    s.prev_digit = 16;
    s.rearmed = 0;
    return 1;
  }
  s.prev_digit = code;
  return 0;
}

// ----------------------------------------------------------------- FSK ----
struct Fsk {
  uint8_t byte = 0;
  int16_t carrier[7] = {};
  int16_t bandpass[31] = {};
  int16_t disc[5] = {};
  int16_t lowpass[15] = {};
  uint8_t seizure_seen = 0, mark_seen = 0, receiving = 0;
  int32_t last_bit = 0, alternations = 0, mark_run = 0, since_edge = 0;
  int32_t countdown = 4, bit_index = 1, char_pos = 1;
  int16_t prev_output = 0;
  uint16_t shift = 0;
  int ring_pos = 0;
  int16_t ring[32];
  int16_t last_o = 0;  // not decoder state: the latest output, for comparisons

  Fsk() { Reset(); }
  void Reset() {
    int16_t keep_o = last_o;
    *this = Fsk(0);
    last_o = keep_o;
  }

 private:
  explicit Fsk(int) {
    for (int16_t& v : ring) v = 2056;
  }
};

inline const int16_t kBandPass[31] = {139,   516,   -62,  -396,  150,   -574, -1563, 666,
                                      2397,  306,   482,  1876,  -4287, -8446, 2744, 12394,
                                      2744,  -8446, -4287, 1876, 482,   306,   2397, 666,
                                      -1563, -574,  150,  -396,  -62,   516,   139};
inline const int16_t kAllPass[5] = {5240, 18536, 32767, -18536, -5240};
inline const int16_t kLowPass[15] = {-1011, -1835, -1948, -201,  3762,  9009,  13544, 15338,
                                     13544, 9009,  3762,  -201, -1948, -1835, -1011};

// Returns true when the sample completes a character (in s.byte).
inline bool FskStep(Fsk& s, int16_t x) {
  s.ring[s.ring_pos] = x;
  s.ring_pos = (s.ring_pos + 1) % 32;
  int32_t total = 0;
  for (int i = 0; i < 32; ++i) total += std::abs(static_cast<int32_t>(s.ring[i]));
  int32_t m = total / 32;
  if (m == 0) m = 1;
  if (m < 2048) {
    int32_t ax = std::abs(static_cast<int32_t>(x));
    int16_t q = DivQ15(static_cast<int16_t>(ax >> 4), static_cast<int16_t>(m));
    x = x > 0 ? q : W16(-q);
  }
  for (int i = 30; i > 0; --i) s.bandpass[i] = s.bandpass[i - 1];
  s.bandpass[0] = x;
  int32_t acc = 0;
  for (int i = 0; i < 31; ++i) acc += Sh15(kBandPass[i], s.bandpass[i]);
  int16_t b1 = W16(acc);

  s.disc[2] = s.disc[1];
  s.disc[1] = s.disc[0];
  s.disc[0] = b1;
  acc = 0;
  for (int i = 0; i < 5; ++i) acc += Sh15(kAllPass[i], s.disc[i]);
  int16_t y = W16(acc);
  s.disc[4] = s.disc[3];
  s.disc[3] = y;
  int16_t p = W16(Sh15(y, b1));

  for (int i = 14; i > 0; --i) s.lowpass[i] = s.lowpass[i - 1];
  s.lowpass[0] = p;
  acc = 0;
  for (int i = 0; i < 15; ++i) acc += Sh15(kLowPass[i], s.lowpass[i]);
  int16_t o = W16(acc);
  s.last_o = o;
  int bit = o > 0 ? 1 : 0;

  for (int i = 6; i > 0; --i) s.carrier[i] = s.carrier[i - 1];
  s.carrier[0] = W16(std::abs(static_cast<int32_t>(o)));
  int32_t energy = 0;
  for (int i = 0; i < 7; ++i) energy += s.carrier[i];
  if (energy < 140 && s.receiving == 1) {
    s.Reset();
    return false;
  }

  if (W16(Sh15(s.prev_output, o)) < 0) {
    s.since_edge = 0;
    s.countdown = 4;
    s.bit_index = 1;
  }
  s.since_edge += 1;
  s.countdown -= 1;
  s.prev_output = o;
  if (s.countdown != 0) return false;
  s.countdown = 1;
  if (std::abs(20 * s.bit_index - 3 * s.since_edge) > 8) return false;
  s.bit_index += 1;
  s.countdown = 4;

  if (s.seizure_seen == 0) {
    if (bit != s.last_bit) {
      s.last_bit = bit;
      s.alternations += 1;
    } else if (s.alternations >= 150) {
      s.seizure_seen = 1;
    } else {
      s.alternations = 0;
    }
    return false;
  }
  if (s.mark_seen == 0) {
    if (bit == 1) {
      s.mark_run += 1;
    } else if (s.mark_run >= 50) {
      s.mark_seen = 1;
    } else {
      s.mark_run = 0;
    }
    return false;
  }
  s.receiving = 1;
  s.char_pos += 1;
  if (s.char_pos == 10) {
    s.byte = static_cast<uint8_t>(s.shift >> 1);
    s.shift = 0;
    s.char_pos = 0;
    return true;
  }
  if (s.char_pos == 1) {
    if (bit == 1) {
      s.char_pos = 0;
    } else {
      s.shift = static_cast<uint16_t>(s.shift >> 1);
    }
    return false;
  }
  if (bit == 1) s.shift = static_cast<uint16_t>(s.shift + 0x200);
  s.shift = static_cast<uint16_t>(s.shift >> 1);
  return false;
}

}  // namespace ref

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
