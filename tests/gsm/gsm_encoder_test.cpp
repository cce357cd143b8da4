// Our GSM 06.10 encoder against libgsm's gsm_encode: frame for frame, with
// the state carried, over a mix of line signals and arithmetic extremes.
//
// CARDCORE_GSM_SOAK_SECONDS=n makes the comparison run for n seconds of
// fresh signal (scripts/gsm_differential.sh uses it for the long runs).
#include <gsm.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/gsm/gsm_encoder.h"
#include "gsm/gsm_signals.h"

namespace {

using cardcore::gsm::EncoderState;
using gsmtest::Kind;

struct GsmDeleter {
  void operator()(gsm g) const { gsm_destroy(g); }
};
using Libgsm = std::unique_ptr<gsm_state, GsmDeleter>;

std::string SpeechDir() {
  const std::string dir = std::string(CARDCORE_BIN_DIR) + "/../gsm_speech";
  std::filesystem::create_directories(dir);
  return dir;
}

double SoakSeconds() {
  const char* v = std::getenv("CARDCORE_GSM_SOAK_SECONDS");
  return v != nullptr ? std::atof(v) : 0.0;
}

// Encodes the signal with both encoders from fresh states; returns the index
// of the first frame that differs, or -1.
long FirstDifference(const std::vector<int16_t>& pcm) {
  Libgsm ref(gsm_create());
  EncoderState ours;
  cardcore::gsm::Reset(ours);
  for (size_t f = 0; f * gsmtest::kFrame < pcm.size(); ++f) {
    gsm_signal in[gsmtest::kFrame];
    std::memcpy(in, pcm.data() + f * gsmtest::kFrame, sizeof(in));
    gsm_byte want[33];
    uint8_t got[33];
    gsm_encode(ref.get(), in, want);
    cardcore::gsm::EncodeFrame(ours, in, got);
    if (std::memcmp(want, got, 33) != 0) return static_cast<long>(f);
  }
  return -1;
}

TEST(GsmEncoder, ScalarMatchesLibgsmOnEverySignalKind) {
  const std::string dir = SpeechDir();
  for (Kind k : gsmtest::kAllKinds) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      const auto pcm = gsmtest::MakeSignal(k, 150, seed, dir);
      ASSERT_FALSE(pcm.empty()) << gsmtest::KindName(k) << ": no signal (is espeak-ng/sox installed?)";
      EXPECT_EQ(FirstDifference(pcm), -1) << gsmtest::KindName(k) << " seed " << seed;
    }
  }
}

TEST(GsmEncoder, ScalarMatchesLibgsmOverALongMixedRun) {
  const double seconds = SoakSeconds();
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  uint64_t seed = 100;
  long frames = 0;
  do {
    const auto pcm = gsmtest::MakeSignal(Kind::kMixed, 500, seed);
    ASSERT_EQ(FirstDifference(pcm), -1) << "mixed seed " << seed;
    frames += 500;
    ++seed;
  } while (std::chrono::steady_clock::now() < end);
  std::printf("compared %ld frames\n", frames);
}

// The frame layout: the signature nibble and every parameter at its bits.
TEST(GsmEncoder, PackingPutsEachParameterAtItsBits) {
  cardcore::gsm::FrameParams p{};
  uint8_t frame[33];
  cardcore::gsm::PackFrame(p, frame);
  EXPECT_EQ(frame[0], 0xD0);
  for (int i = 1; i < 33; ++i) EXPECT_EQ(frame[i], 0) << i;
  // All ones in every field gives all ones after the nibble.
  for (auto& v : p.larc) v = 0x3F;
  for (size_t j = 0; j < 4; ++j) p.nc[j] = 0x7F, p.bc[j] = 3, p.mc[j] = 3, p.xmaxc[j] = 0x3F;
  for (auto& v : p.xmc) v = 7;
  cardcore::gsm::PackFrame(p, frame);
  EXPECT_EQ(frame[0], 0xDF);
  for (int i = 1; i < 33; ++i) EXPECT_EQ(frame[i], 0xFF) << i;
  // Lone fields: the lag of the last subframe (7 bits from bit 208) and the
  // block maximum of the first (6 bits from bit 51, across a byte boundary).
  p = {};
  p.nc[3] = 0x41;
  p.xmaxc[0] = 0x21;
  cardcore::gsm::PackFrame(p, frame);
  EXPECT_EQ(frame[26], 0x82);
  EXPECT_EQ(frame[6], 0x10);
  EXPECT_EQ(frame[7], 0x80);
}

}  // namespace
