// FSK caller-ID: message builders and the phase-continuous modulator.
#include "platform/signals/signals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plat::signals {

double FskMarkHz(FskStandard standard) { return standard == FskStandard::kV23 ? 1300.0 : 1200.0; }
double FskSpaceHz(FskStandard standard) { return standard == FskStandard::kV23 ? 2100.0 : 2200.0; }

uint8_t CallerIdChecksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(-sum);
}

namespace {
std::vector<uint8_t> Finish(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> msg(body.size() + 2);
  msg[0] = type;
  msg[1] = static_cast<uint8_t>(body.size());
  std::copy(body.begin(), body.end(), msg.begin() + 2);
  msg.push_back(CallerIdChecksum(msg));
  return msg;
}

void AddParam(std::vector<uint8_t>* body, uint8_t type, std::string_view value) {
  body->push_back(type);
  body->push_back(static_cast<uint8_t>(value.size()));
  for (char c : value) body->push_back(static_cast<uint8_t>(c));
}
}  // namespace

std::vector<uint8_t> CallerIdSingle(const CallerId& cid) {
  std::vector<uint8_t> body;
  const std::string_view dt = cid.datetime.empty() ? std::string_view("01010000") : cid.datetime;
  const std::string absent(1, cid.number_absent);
  const std::string_view number = cid.number.empty() ? std::string_view(absent) : cid.number;
  for (char c : dt) body.push_back(static_cast<uint8_t>(c));
  for (char c : number) body.push_back(static_cast<uint8_t>(c));
  return Finish(0x04, body);
}

std::vector<uint8_t> CallerIdMultiple(const CallerId& cid) {
  std::vector<uint8_t> body;
  if (!cid.datetime.empty()) AddParam(&body, 0x01, cid.datetime);
  if (!cid.number.empty())
    AddParam(&body, 0x02, cid.number);
  else
    AddParam(&body, 0x04, std::string(1, cid.number_absent));  // reason for the absent number
  if (!cid.name.empty()) AddParam(&body, 0x07, cid.name);
  return Finish(0x80, body);
}

bool ValidCallerIdDateTime(std::string_view t) {
  if (t.size() != 8) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  auto two = [&](size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); };
  return two(0) >= 1 && two(0) <= 12 && two(2) >= 1 && two(2) <= 31 && two(4) <= 23 &&
         two(6) <= 59;
}

std::vector<uint8_t> FskBits(std::span<const uint8_t> bytes, const FskParams& p) {
  std::vector<uint8_t> bits;
  bits.reserve(static_cast<size_t>(p.seizure_bits + p.mark_bits + p.trailing_mark_bits) +
               bytes.size() * 10);
  for (int i = 0; i < p.seizure_bits; ++i) bits.push_back(static_cast<uint8_t>(i & 1));
  bits.insert(bits.end(), static_cast<size_t>(p.mark_bits), 1);
  for (uint8_t b : bytes) {
    bits.push_back(0);
    for (int i = 0; i < 8; ++i) bits.push_back(static_cast<uint8_t>((b >> i) & 1));
    bits.push_back(1);
  }
  bits.insert(bits.end(), static_cast<size_t>(p.trailing_mark_bits), 1);
  return bits;
}

std::vector<int16_t> FskModulate(std::span<const uint8_t> bytes, const FskParams& p) {
  const std::vector<uint8_t> bits = FskBits(bytes, p);
  // Bit b covers samples [b * 8000/1200, (b+1) * 8000/1200): 6 or 7 samples,
  // so the bit clock does not drift against the sample clock.
  const size_t count = (bits.size() * kSampleRate + 1199) / 1200;
  const double peak = PeakFromDbm0(p.level_dbm0);
  const double w_mark = 2.0 * std::numbers::pi * FskMarkHz(p.standard) / kSampleRate;
  const double w_space = 2.0 * std::numbers::pi * FskSpaceHz(p.standard) / kSampleRate;
  std::vector<int16_t> out(count);
  double phase = 0.0;
  for (size_t n = 0; n < count; ++n) {
    out[n] = Saturate16(peak * std::sin(phase));
    const size_t b = n * 1200 / kSampleRate;
    phase += bits[b < bits.size() ? b : bits.size() - 1] ? w_mark : w_space;
    if (phase > 2.0 * std::numbers::pi) phase -= 2.0 * std::numbers::pi;
  }
  return out;
}

}  // namespace plat::signals
