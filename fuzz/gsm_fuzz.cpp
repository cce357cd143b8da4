// Arbitrary frames through our GSM 06.10 encoder at every vector level this
// CPU has and through the one-line encoder, against libgsm's gsm_encode.
//
// Input: byte 0 = number of lanes - 1 (low 4 bits), then per call two bytes
// of lane mask (which lanes encode in that call) followed by the samples of
// the lanes in the mask, 160 little-endian 16-bit samples each; a short last
// frame is padded with zeros. Up to 24 calls. Every lane has its own libgsm
// state and one-line state; any frame that differs aborts.
#include <gsm.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/gsm/gsm_encoder.h"
#include "core/gsm/gsm_lanes.h"
#include "core/simd/simd_level.h"

namespace {

using cardcore::gsm::kMaxLanes;
using cardcore::simd::Level;

constexpr int kMaxCalls = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint32_t lanes = 1 + (data[0] & 0x0F);
  size_t at = 1;

  gsm ref[kMaxLanes];
  cardcore::gsm::EncoderState one[kMaxLanes];
  static cardcore::gsm::LaneState per_level[4];
  for (uint32_t i = 0; i < lanes; ++i) {
    ref[i] = gsm_create();
    cardcore::gsm::Reset(one[i]);
  }
  for (auto& s : per_level) cardcore::gsm::ResetAllLanes(s);

  static int16_t pcm[kMaxLanes][160];
  for (int call = 0; call < kMaxCalls && at < size; ++call) {
    uint32_t mask = data[at];
    if (at + 1 < size) mask |= uint32_t{data[at + 1]} << 8;
    at += 2;
    mask &= (1u << lanes) - 1;
    for (uint32_t i = 0; i < lanes; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      const size_t n = at < size ? (size - at < 320 ? size - at : 320) : 0;
      std::memset(pcm[i], 0, sizeof(pcm[i]));
      std::memcpy(pcm[i], data + at, n & ~size_t{1});
      at += n;
    }
    uint8_t want[kMaxLanes][33];
    for (uint32_t i = 0; i < lanes; ++i) {
      if ((mask & (1u << i)) == 0) continue;
      gsm_encode(ref[i], pcm[i], want[i]);
      uint8_t got[33];
      cardcore::gsm::EncodeFrame(one[i], pcm[i], got);
      if (std::memcmp(want[i], got, 33) != 0) std::abort();
    }
    for (Level level : cardcore::simd::kAllLevels) {
      if (!cardcore::simd::Supported(level)) continue;
      const int16_t* in[kMaxLanes];
      uint8_t got[kMaxLanes][33];
      uint8_t* out[kMaxLanes];
      for (uint32_t i = 0; i < kMaxLanes; ++i) in[i] = pcm[i], out[i] = got[i];
      cardcore::gsm::EncodeLanesAt(level, per_level[static_cast<int>(level)], mask, in, out);
      for (uint32_t i = 0; i < lanes; ++i) {
        if ((mask & (1u << i)) != 0 && std::memcmp(want[i], got[i], 33) != 0) std::abort();
      }
    }
  }
  for (uint32_t i = 0; i < lanes; ++i) gsm_destroy(ref[i]);
  return 0;
}
