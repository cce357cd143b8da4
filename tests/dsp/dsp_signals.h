// Test signals for the DTMF detector and the FSK decoder, made independently
// of the code under test: plain sine pairs, spandsp's DTMF transmitter and
// spandsp's ADSI (caller-ID) transmitter, seeded noise.
#pragma once

#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace dsptest {

using Samples = std::vector<int16_t>;

inline int16_t Clip16(double v) {
  return static_cast<int16_t>(std::floor(std::clamp(v, -32768.0, 32767.0) + 0.5));
}

// Row and column frequencies of each key code (0..15: 0-9, A-D, *, #).
inline constexpr double kRowHz[4] = {697, 770, 852, 941};
inline constexpr double kColHz[4] = {1209, 1336, 1477, 1633};
inline constexpr int kKeyRow[16] = {3, 0, 0, 0, 1, 1, 1, 2, 2, 2, 0, 1, 2, 3, 3, 3};
inline constexpr int kKeyCol[16] = {1, 0, 1, 2, 0, 1, 2, 0, 1, 2, 3, 3, 3, 3, 0, 2};
inline constexpr char kKeyChar[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                      '8', '9', 'A', 'B', 'C', 'D', '*', '#'};

// Sum of two sines: amplitudes in sample units, frequencies in Hz.
inline Samples TonePair(double f_low, double a_low, double f_high, double a_high, int n,
                        int start = 0) {
  Samples s(n);
  for (int i = 0; i < n; ++i) {
    double t = (start + i) / 8000.0;
    s[i] = Clip16(a_low * std::sin(2 * M_PI * f_low * t) + a_high * std::sin(2 * M_PI * f_high * t));
  }
  return s;
}

inline Samples KeyTone(int code, double amp, int n, double twist_db = 0, double deviation = 0) {
  double a_high = amp, a_low = amp * std::pow(10.0, twist_db / 20.0);
  return TonePair(kRowHz[kKeyRow[code]] * (1 + deviation), a_low,
                  kColHz[kKeyCol[code]] * (1 + deviation), a_high, n);
}

// spandsp's DTMF generator: digits at level dBm0 per tone, on and off times in ms.
inline Samples SpandspDtmf(const std::string& digits, int level_dbm0, int on_ms, int off_ms,
                           int twist_db = 0) {
  dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
  dtmf_tx_set_level(tx, level_dbm0, twist_db);
  dtmf_tx_set_timing(tx, on_ms, off_ms);
  dtmf_tx_put(tx, digits.c_str(), static_cast<int>(digits.size()));
  Samples out;
  int16_t buf[160];
  int n;
  while ((n = dtmf_tx(tx, buf, 160)) > 0) out.insert(out.end(), buf, buf + n);
  dtmf_tx_free(tx);
  return out;
}

// Digits spandsp's DTMF receiver reports for the samples.
inline std::string SpandspDtmfRx(const Samples& s) {
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
  char digits[512];
  size_t n = dtmf_rx_get(rx, digits, sizeof(digits) - 1);
  dtmf_rx_free(rx);
  return std::string(digits, n);
}

inline Samples Silence(int n) { return Samples(n, 0); }

inline Samples Noise(int n, double rms, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> dist(0.0, rms);
  Samples s(n);
  for (auto& v : s) v = Clip16(dist(rng));
  return s;
}

// Hostile input: a full-scale square wave, `half` samples per half period.
inline Samples FullScaleSquare(int n, int half) {
  Samples s(n);
  for (int i = 0; i < n; ++i) s[i] = (i / half) % 2 ? 32767 : -32768;
  return s;
}

// Hostile input: uniformly random 16-bit samples.
inline Samples RandomSamples(int n, std::mt19937& rng) {
  Samples s(n);
  for (auto& v : s) v = static_cast<int16_t>(rng());
  return s;
}

inline void Append(Samples& a, const Samples& b) { a.insert(a.end(), b.begin(), b.end()); }

// An endless line signal cut into frames of any length: Next() hands out the
// next n samples, topping the buffer up with refill() segments as it runs low.
class SampleStream {
 public:
  template <class Refill>
  const int16_t* Next(size_t n, Refill&& refill) {
    while (buf_.size() - pos_ < n) {
      buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
      pos_ = 0;
      Append(buf_, refill());
    }
    const int16_t* x = buf_.data() + pos_;
    pos_ += n;
    return x;
  }

 private:
  Samples buf_;
  size_t pos_ = 0;
};

// ------------------------------------------------------------ caller ID ----
struct CallerId {
  Samples signal;              // the FSK burst, scaled, followed by nothing
  std::vector<uint8_t> bytes;  // message bytes and checksum, as they go on the line
};

// A caller-ID message from spandsp's ADSI transmitter: ADSI_STANDARD_CLASS
// (Bell 202) or ADSI_STANDARD_CLIP (V.23), with the given seizure and mark
// bit counts, scaled so that its largest sample is `peak`.
inline CallerId MakeCallerId(int standard, int seizure_bits, int mark_bits, double peak,
                             const std::string& number = "5551234567") {
  adsi_tx_state_t* tx = adsi_tx_init(nullptr, standard);
  adsi_tx_set_preamble(tx, seizure_bits, mark_bits, 5, 1);
  uint8_t msg[256];
  int len;
  const auto* num = reinterpret_cast<const uint8_t*>(number.data());
  const int num_len = static_cast<int>(number.size());
  if (standard == ADSI_STANDARD_CLASS) {
    len = adsi_add_field(tx, msg, -1, CLASS_SDMF_CALLERID, nullptr, 0);
    len = adsi_add_field(tx, msg, len, 0, reinterpret_cast<const uint8_t*>("12181403"), 8);
    len = adsi_add_field(tx, msg, len, 0, num, num_len);
  } else {
    len = adsi_add_field(tx, msg, -1, CLIP_MDMF_CALLERID, nullptr, 0);
    len = adsi_add_field(tx, msg, len, CLIP_CALLTYPE, reinterpret_cast<const uint8_t*>("\x81"), 1);
    len = adsi_add_field(tx, msg, len, CLIP_DATETIME, reinterpret_cast<const uint8_t*>("12181403"), 8);
    len = adsi_add_field(tx, msg, len, CLIP_CALLER_NUMBER, num, num_len);
  }
  adsi_tx_put_message(tx, msg, len);
  CallerId cid;
  int16_t buf[160];
  int n;
  while ((n = adsi_tx(tx, buf, 160)) > 0) cid.signal.insert(cid.signal.end(), buf, buf + n);
  adsi_tx_free(tx);
  int max = 1;
  for (int16_t v : cid.signal) max = std::max(max, std::abs(int{v}));
  for (auto& v : cid.signal) v = Clip16(v * peak / max);
  // On the line: the message with its length byte (which the transmitter
  // fills in), then the two's-complement checksum.
  cid.bytes.assign(msg, msg + len);
  cid.bytes[1] = static_cast<uint8_t>(len - 2);
  uint8_t sum = 0;
  for (uint8_t b : cid.bytes) sum = static_cast<uint8_t>(sum + b);
  cid.bytes.push_back(static_cast<uint8_t>(-sum));
  return cid;
}

// Messages spandsp's ADSI receiver delivers for the samples.
inline std::vector<std::vector<uint8_t>> SpandspAdsiRx(int standard, const Samples& s) {
  std::vector<std::vector<uint8_t>> got;
  auto put = [](void* user, const uint8_t* m, int len) {
    if (len > 0) static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(m, m + len);
  };
  adsi_rx_state_t* rx = adsi_rx_init(nullptr, standard, put, &got);
  adsi_rx(rx, s.data(), static_cast<int>(s.size()));
  adsi_rx_free(rx);
  return got;
}

inline std::string Hex(const std::vector<uint8_t>& v) {
  std::string s;
  char b[4];
  for (uint8_t x : v) {
    std::snprintf(b, sizeof b, "%02x ", x);
    s += b;
  }
  return s;
}

}  // namespace dsptest
