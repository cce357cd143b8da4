#include "tools/records/burst_decoder.h"

#include <cmath>

namespace records {

namespace {

constexpr double kRate = 8000.0;
constexpr double kBitSamples = kRate / 1200.0;  // 6.67 samples per bit
constexpr size_t kWindow = 7;                   // correlation window, about one bit
constexpr size_t kMinMarkSamples = 20 * 7;      // a mark run of at least 20 bits opens the message
constexpr size_t kMaxMessage = 3 + 255;         // type, length, up to 255 bytes, checksum
constexpr double kPi = 3.14159265358979323846;

// Mark minus space energy over the window that starts at each sample, as a
// share of their sum (+1 pure mark, -1 pure space).
std::vector<float> Discriminate(const int16_t* x, size_t n, double mark_hz, double space_hz) {
  std::vector<float> d(n, 0.0f);
  if (n < kWindow) return d;
  const double wm = 2 * kPi * mark_hz / kRate, ws = 2 * kPi * space_hz / kRate;
  double mc = 0, ms = 0, sc = 0, ss = 0;  // running sums of x·cos and x·sin of both tones
  auto add = [&](size_t i, double sign) {
    const double v = x[i] * sign;
    mc += v * std::cos(wm * static_cast<double>(i));
    ms += v * std::sin(wm * static_cast<double>(i));
    sc += v * std::cos(ws * static_cast<double>(i));
    ss += v * std::sin(ws * static_cast<double>(i));
  };
  for (size_t i = 0; i < kWindow; ++i) add(i, 1);
  for (size_t start = 0;; ++start) {
    const double m = mc * mc + ms * ms, s = sc * sc + ss * ss;
    d[start] = m + s > 1e-9 ? static_cast<float>((m - s) / (m + s)) : 0.0f;
    if (start + kWindow >= n) break;
    add(start, -1);
    add(start + kWindow, 1);
  }
  return d;
}

// The discriminator around time t (samples from the start of the burst),
// over the middle of a bit.
double BitAt(const std::vector<float>& d, double t) {
  const double centre = t - (kWindow - 1) / 2.0;  // d[i] describes the window centred at i + 3
  double sum = 0;
  int count = 0;
  for (int k = -1; k <= 1; ++k) {
    const long i = std::lround(centre) + k;
    if (i >= 0 && static_cast<size_t>(i) < d.size()) {
      sum += d[static_cast<size_t>(i)];
      ++count;
    }
  }
  return count ? sum / count : 0.0;
}

// Mark minus space energy over the bit that spans [from, from + one bit),
// leaving a sample at each end to the neighbouring bits.
double BitEnergy(const int16_t* x, size_t n, double from, double mark_hz, double space_hz) {
  const double wm = 2 * kPi * mark_hz / kRate, ws = 2 * kPi * space_hz / kRate;
  double mc = 0, ms = 0, sc = 0, ss = 0;
  const long a = std::lround(from + 0.5), b = std::lround(from + kBitSamples - 0.5);
  for (long i = a; i < b; ++i) {
    if (i < 0 || static_cast<size_t>(i) >= n) continue;
    const double v = x[i], t = static_cast<double>(i);
    mc += v * std::cos(wm * t);
    ms += v * std::sin(wm * t);
    sc += v * std::cos(ws * t);
    ss += v * std::sin(ws * t);
  }
  const double m = mc * mc + ms * ms, s = sc * sc + ss * ss;
  return m + s > 1e-9 ? (m - s) / (m + s) : 0.0;
}

}  // namespace

bool DecodeBurst(const int16_t* samples, size_t n, double mark_hz, double space_hz, BurstDecode* out) {
  *out = BurstDecode{};
  const std::vector<float> d = Discriminate(samples, n, mark_hz, space_hz);
  // Mark run, then the first start edge after it.
  size_t i = 0, run = 0;
  for (; i < d.size(); ++i) {
    if (d[i] > 0) {
      ++run;
    } else if (run >= kMinMarkSamples) {
      break;
    } else {
      run = 0;
    }
  }
  size_t expected = kMaxMessage;
  while (i < d.size() && out->bytes.size() < expected) {
    // The start edge: where the discriminator crosses from mark to space,
    // shifted from the window's start to the edge's place in time.
    while (i < d.size() && d[i] > 0) ++i;
    if (i >= d.size()) break;
    const double edge = static_cast<double>(i) + (kWindow - 1) / 2.0;
    if (BitAt(d, edge + 0.5 * kBitSamples) > 0) {  // a glitch, not a start bit
      ++i;
      continue;
    }
    uint8_t byte = 0;
    for (int b = 0; b < 8; ++b) {
      if (BitEnergy(samples, n, edge + (1 + b) * kBitSamples, mark_hz, space_hz) > 0) byte |= static_cast<uint8_t>(1u << b);
    }
    if (BitAt(d, edge + 9.5 * kBitSamples) <= 0) ++out->framing_errors;
    if (out->bytes.empty()) {
      if (byte != 0x04 && byte != 0x80) {  // not a message start: look further
        i = static_cast<size_t>(edge + 9.5 * kBitSamples);
        continue;
      }
      out->first_sample = static_cast<size_t>(edge);
    }
    out->bytes.push_back(byte);
    if (out->bytes.size() == 2) expected = 3 + static_cast<size_t>(byte);
    // Past the middle of the stop bit: the next start edge follows.
    i = static_cast<size_t>(edge + 9.5 * kBitSamples) - (kWindow - 1) / 2;
  }
  return !out->bytes.empty();
}

}  // namespace records
