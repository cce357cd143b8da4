// The record format module: record layout, and the codec seam checked against
// spandsp's independent GSM 06.10 codec.
#include "core/record/record_format.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using cardcore::kCodecFrameSamples;
using cardcore::kCodecFrameSize;
using cardcore::kRecordFrameSize;

// Speech-like test signal: two drifting tones and a little deterministic noise.
std::vector<int16_t> Signal(size_t frames) {
  std::vector<int16_t> s(frames * kCodecFrameSamples);
  uint32_t lcg = 12345;
  for (size_t n = 0; n < s.size(); ++n) {
    lcg = lcg * 1664525u + 1013904223u;
    const double t = static_cast<double>(n) / 8000.0;
    const double v = 6000 * std::sin(2 * M_PI * (300 + 40 * std::sin(3 * t)) * t) +
                     3000 * std::sin(2 * M_PI * 1250 * t) + static_cast<double>(static_cast<int32_t>(lcg >> 20) - 2048);
    s[n] = static_cast<int16_t>(v);
  }
  return s;
}

TEST(RecordLayout, BuildAndParseKeepFrameAndLineState) {
  uint8_t frame[kCodecFrameSize];
  for (size_t i = 0; i < kCodecFrameSize; ++i) frame[i] = static_cast<uint8_t>(0x3C + 7 * i);
  struct Case {
    uint8_t first;
    bool on_hook;
    uint8_t state;
    bool signed_frame;
  } cases[] = {{0xD8, true, 0xFF, true}, {0xDF, false, 0x00, true}, {0xC8, true, 0xFF, false}, {0x0D, false, 0x00, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first byte " << int(c.first) << " on_hook " << c.on_hook);
    frame[0] = c.first;
    uint8_t rec[kRecordFrameSize + 1];
    rec[kRecordFrameSize] = 0xA5;  // guard: nothing is written past the record
    cardcore::BuildRecord(frame, c.on_hook, rec);
    EXPECT_EQ(std::memcmp(rec, frame, kCodecFrameSize), 0);
    EXPECT_EQ(rec[33], c.state);
    EXPECT_EQ(rec[kRecordFrameSize], 0xA5);
    const cardcore::RecordView v = cardcore::ParseRecord(rec);
    EXPECT_EQ(v.frame, rec);
    EXPECT_EQ(v.state, c.state);
    EXPECT_EQ(v.on_hook, c.on_hook);
    EXPECT_EQ(v.signed_frame, c.signed_frame);
  }
  // A state byte other than the two written values reads as off-hook, as stored.
  uint8_t odd[kRecordFrameSize] = {0xD0};
  odd[33] = 0x5A;
  EXPECT_FALSE(cardcore::ParseRecord(odd).on_hook);
  EXPECT_EQ(cardcore::ParseRecord(odd).state, 0x5A);
}

// The seam's frames are the standard packed frames: an independent decoder
// decodes them to exactly what the seam's decoder gives.
TEST(CodecSeam, FramesDecodeAlikeWithAnIndependentDecoder) {
  constexpr size_t kFrames = 50;
  const std::vector<int16_t> x = Signal(kFrames);
  auto enc = cardcore::MakeFrameEncoder();
  auto dec = cardcore::MakeFrameDecoder();
  ASSERT_NE(enc, nullptr);
  ASSERT_NE(dec, nullptr);
  std::vector<uint8_t> frames(kFrames * kCodecFrameSize);
  std::vector<int16_t> ours(x.size());
  for (size_t f = 0; f < kFrames; ++f) {
    enc->encode(&x[f * kCodecFrameSamples], &frames[f * kCodecFrameSize]);
    ASSERT_TRUE(cardcore::HasCodecSignature(&frames[f * kCodecFrameSize])) << "frame " << f;
    ASSERT_TRUE(dec->decode(&frames[f * kCodecFrameSize], &ours[f * kCodecFrameSamples])) << "frame " << f;
  }
  std::vector<int16_t> theirs(x.size());
  gsm0610_state_t* ref = gsm0610_init(nullptr, GSM0610_PACKING_VOIP);
  ASSERT_NE(ref, nullptr);
  ASSERT_EQ(gsm0610_decode(ref, theirs.data(), frames.data(), static_cast<int>(frames.size())),
            static_cast<int>(x.size()));
  gsm0610_free(ref);
  EXPECT_EQ(ours, theirs);
  // And it is speech, not silence: the decoded signal follows the input.
  double num = 0, den = 0;
  for (size_t n = 800; n < x.size(); ++n) {
    num += static_cast<double>(x[n]) * ours[n];
    den += static_cast<double>(x[n]) * x[n];
  }
  EXPECT_GT(num / den, 0.5);
}

// A frame without the signature decodes to silence and leaves the decoder as
// it was: the frames after it decode as if it had not been there.
TEST(CodecSeam, RefusedFrameIsSilentAndLeavesTheDecoderState) {
  constexpr size_t kFrames = 12;
  const std::vector<int16_t> x = Signal(kFrames);
  auto enc = cardcore::MakeFrameEncoder();
  std::vector<uint8_t> frames(kFrames * kCodecFrameSize);
  for (size_t f = 0; f < kFrames; ++f) enc->encode(&x[f * kCodecFrameSamples], &frames[f * kCodecFrameSize]);

  auto plain = cardcore::MakeFrameDecoder();
  auto interrupted = cardcore::MakeFrameDecoder();
  int16_t a[kCodecFrameSamples], b[kCodecFrameSamples];
  for (size_t f = 0; f < kFrames; ++f) {
    if (f == 6) {
      uint8_t bad[kCodecFrameSize];
      std::memcpy(bad, &frames[f * kCodecFrameSize], kCodecFrameSize);
      bad[0] = static_cast<uint8_t>((bad[0] & 0x0F) | 0xC0);
      std::fill(b, b + kCodecFrameSamples, int16_t{1234});
      EXPECT_FALSE(interrupted->decode(bad, b));
      EXPECT_TRUE(std::all_of(b, b + kCodecFrameSamples, [](int16_t s) { return s == 0; }));
    }
    ASSERT_TRUE(plain->decode(&frames[f * kCodecFrameSize], a));
    ASSERT_TRUE(interrupted->decode(&frames[f * kCodecFrameSize], b));
    ASSERT_EQ(std::memcmp(a, b, sizeof(a)), 0) << "frame " << f;
  }
}

}  // namespace
