// FSK caller-ID decoder: messages from spandsp's ADSI transmitter in both
// modulations and over the level range, the seizure and mark minimums, end
// of message on a silent line, independent channels, argument checks, reset
// requests from another thread, and bit-identity with the plain
// transcription over long mixed input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/dsp/fsk.h"
#include "core/state/driver_state.h"
#include "dsp/dsp_reference.h"
#include "dsp/dsp_signals.h"
#include "dsp/dsp_test_util.h"

namespace {

using cardcore::FskDecode;
using cardcore::FskDecoderState;
using cardcore::g_driver;
using dsptest::Samples;
using Bytes = std::vector<uint8_t>;

class Fsk : public ::testing::Test {
 protected:
  void SetUp() override { dsptest::ResetDetectors(); }
  void TearDown() override { dsptest::ResetDetectors(); }
};

Bytes Decode(int16_t ch, const Samples& s, size_t frame = 160) {
  Bytes got;
  uint8_t out[160];
  for (size_t i = 0; i < s.size(); i += frame) {
    auto n = static_cast<int16_t>(std::min(frame, s.size() - i));
    uint8_t c = FskDecode(ch, s.data() + i, n, out);
    got.insert(got.end(), out, out + c);
  }
  return got;
}

const char* Name(int standard) { return standard == ADSI_STANDARD_CLASS ? "Bell 202" : "V.23"; }

TEST_F(Fsk, MessagesDecodeByteForByteInBothModulationsAtEveryLevel) {
  struct Preamble {
    int seizure, mark;
  };
  for (int standard : {ADSI_STANDARD_CLASS, ADSI_STANDARD_CLIP}) {
    for (Preamble p : {Preamble{300, 180}, Preamble{160, 55}}) {
      // spandsp's own receiver agrees on the message (it delivers it
      // without the checksum).
      dsptest::CallerId nominal = dsptest::MakeCallerId(standard, p.seizure, p.mark, 8000);
      Samples padded = nominal.signal;
      dsptest::Append(padded, dsptest::Silence(800));
      auto theirs = dsptest::SpandspAdsiRx(standard, padded);
      ASSERT_EQ(theirs.size(), 1u) << Name(standard);
      EXPECT_EQ(dsptest::Hex(theirs[0]),
                dsptest::Hex(Bytes(nominal.bytes.begin(), nominal.bytes.end() - 1)));
      for (double peak : {200.0, 350.0, 700.0, 1500.0, 3000.0, 6000.0, 12000.0, 20000.0}) {
        dsptest::ResetDetectors();
        dsptest::CallerId cid = dsptest::MakeCallerId(standard, p.seizure, p.mark, peak);
        Samples s = dsptest::Silence(400);
        dsptest::Append(s, cid.signal);
        dsptest::Append(s, dsptest::Silence(800));
        EXPECT_EQ(dsptest::Hex(Decode(1, s)), dsptest::Hex(cid.bytes))
            << Name(standard) << " seizure " << p.seizure << " mark " << p.mark << " peak " << peak;
      }
    }
  }
}

TEST_F(Fsk, ShortSeizureOrShortMarkRunYieldsNothing) {
  struct Case {
    int seizure, mark;
  };
  for (int standard : {ADSI_STANDARD_CLASS, ADSI_STANDARD_CLIP}) {
    for (Case c : {Case{140, 180}, Case{300, 40}}) {
      dsptest::ResetDetectors();
      dsptest::CallerId cid = dsptest::MakeCallerId(standard, c.seizure, c.mark, 5000);
      dsptest::Append(cid.signal, dsptest::Silence(800));
      EXPECT_EQ(dsptest::Hex(Decode(2, cid.signal)), "")
          << Name(standard) << " seizure " << c.seizure << " mark " << c.mark;
    }
  }
}

TEST_F(Fsk, SilentLineEndsTheCharacterPhase) {
  dsptest::CallerId cid = dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 5000);
  dsptest::CallerId again = dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 0, 180, 5000, "7654321");
  Samples s = cid.signal;
  dsptest::Append(s, dsptest::Silence(400));
  EXPECT_EQ(dsptest::Hex(Decode(3, s)), dsptest::Hex(cid.bytes));
  const FskDecoderState& st = g_driver.fsk_state[3];
  EXPECT_EQ(st.seizure_seen, 0);
  EXPECT_EQ(st.mark_seen, 0);
  EXPECT_EQ(st.receiving, 0);
  // A second message without its own seizure is not taken.
  dsptest::Append(again.signal, dsptest::Silence(400));
  EXPECT_EQ(dsptest::Hex(Decode(3, again.signal)), "");
  // With its seizure it is.
  dsptest::CallerId full = dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 5000, "7654321");
  dsptest::Append(full.signal, dsptest::Silence(400));
  EXPECT_EQ(dsptest::Hex(Decode(3, full.signal)), dsptest::Hex(full.bytes));
}

TEST_F(Fsk, ChannelsReceivingTogetherDecodeIndependently) {
  // Channel 10: Bell 202 then silence; channel 11: V.23 starting 37 ms later
  // then a steady mark tone; channel 12: silence.
  dsptest::CallerId a = dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 3000, "111222333");
  dsptest::CallerId b = dsptest::MakeCallerId(ADSI_STANDARD_CLIP, 160, 55, 9000, "98765");
  Samples sa = a.signal, sb = dsptest::Silence(296);
  dsptest::Append(sb, b.signal);
  dsptest::Append(sb, dsptest::TonePair(1300, 9000, 2100, 0, 4000));
  sa.resize(sb.size(), 0);
  Samples quiet = dsptest::Silence(static_cast<int>(sb.size()));
  Bytes got_a, got_b;
  uint8_t out[160];
  for (size_t i = 0; i + 160 <= sb.size(); i += 160) {
    uint8_t na = FskDecode(10, sa.data() + i, 160, out);
    got_a.insert(got_a.end(), out, out + na);
    uint8_t nb = FskDecode(11, sb.data() + i, 160, out);
    got_b.insert(got_b.end(), out, out + nb);
    EXPECT_EQ(FskDecode(12, quiet.data() + i, 160, out), 0);
  }
  EXPECT_EQ(dsptest::Hex(got_a), dsptest::Hex(a.bytes));
  EXPECT_EQ(dsptest::Hex(got_b), dsptest::Hex(b.bytes));
  // The silent line has left the character phase; the carrier of channel 11
  // keeps only channel 11 in it.
  EXPECT_EQ(g_driver.fsk_state[10].seizure_seen, 0);
  EXPECT_EQ(g_driver.fsk_state[11].receiving, 1);
  EXPECT_EQ(g_driver.fsk_state[12].seizure_seen, 0);
}

TEST_F(Fsk, RefusesBadArgumentsWithTheirMessageAndLeavesStateAlone) {
  dsptest::CallerId cid = dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 5000);
  Samples part(cid.signal.begin(), cid.signal.begin() + 1600);
  Decode(0, part);  // mid-seizure: counters and filters in use
  ref::Fsk r;
  for (int16_t v : part) ref::FskStep(r, v);
  struct Case {
    int16_t ch, len;
    bool null_samples, null_out;
    const char* message;
  };
  const Case cases[] = {
      {256, 160, false, false, "sChannelNo exceed 256\n"},
      {-3, 161, true, true, "sChannelNo exceed 256\n"},
      {0, 161, true, false, "sLength exceed 160\n"},
      {0, 160, true, false, "NULL pointer!\n"},
      {0, 160, false, true, "NULL pointer!\n"},
      {0, 0, false, false, ""},
      {0, -1, false, false, ""},
  };
  uint8_t out[160];
  for (const Case& c : cases) {
    dsptest::ConsoleCapture capture;
    uint8_t n = FskDecode(c.ch, c.null_samples ? nullptr : part.data(), c.len, c.null_out ? nullptr : out);
    EXPECT_EQ(n, 0) << "ch " << c.ch << " len " << c.len;
    EXPECT_EQ(capture.Text(), c.message) << "ch " << c.ch << " len " << c.len;
  }
  cardcore::FskReset(256);          // ignored, never indexes past the table
  cardcore::FskRequestReset(40000);
  // Untouched: continuing gives what the reference gives without the calls.
  Samples rest(cid.signal.begin() + 1600, cid.signal.end());
  rest.resize(rest.size() + 800, 0);
  Bytes want;
  for (int16_t v : rest)
    if (ref::FskStep(r, v)) want.push_back(r.byte);
  EXPECT_EQ(dsptest::Hex(Decode(0, rest)), dsptest::Hex(want));
  EXPECT_EQ(dsptest::Hex(want), dsptest::Hex(cid.bytes));
}

TEST_F(Fsk, ResetRequestFromAnotherThreadTakesEffectBeforeTheNextFrame) {
  dsptest::CallerId cid = dsptest::MakeCallerId(ADSI_STANDARD_CLIP, 300, 180, 5000);
  const size_t cut = 2600;  // in the mark run (seizure: 2000 samples, mark: 1200)
  Samples head(cid.signal.begin(), cid.signal.begin() + cut);
  Samples tail(cid.signal.begin() + cut, cid.signal.end());
  dsptest::Append(tail, dsptest::Silence(800));

  Decode(5, head);
  ASSERT_EQ(g_driver.fsk_state[5].seizure_seen, 1);
  ASSERT_EQ(g_driver.fsk_state[5].mark_seen, 0);
  std::thread([] { cardcore::FskRequestReset(5); }).join();
  // The request waits for the pipeline: the state is still as it was.
  EXPECT_EQ(g_driver.fsk_state[5].seizure_seen, 1);
  // The next frame starts from a reset: the message has lost its seizure.
  ref::Fsk r;
  Bytes want;
  for (int16_t v : tail)
    if (ref::FskStep(r, v)) want.push_back(r.byte);
  EXPECT_EQ(dsptest::Hex(Decode(5, tail)), dsptest::Hex(want));
  EXPECT_EQ(dsptest::Hex(want), "");

  // FskReset clears a pending request: a later frame is not reset again.
  dsptest::ResetDetectors();
  cardcore::FskRequestReset(6);
  cardcore::FskReset(6);
  Decode(6, head);
  EXPECT_EQ(dsptest::Hex(Decode(6, tail)), dsptest::Hex(cid.bytes));
}

TEST_F(Fsk, FullScaleNegativeWindowPassesUnnormalised) {
  Decode(7, dsptest::Silence(64));  // the ring's start values are gone: mean 0
  Samples low(32, -32768);
  Decode(7, low);
  const FskDecoderState& st = g_driver.fsk_state[7];
  EXPECT_EQ(st.ring_sum >> 5, 32768);
  int16_t x = -32768;
  uint8_t out[4];
  FskDecode(7, &x, 1, out);
  EXPECT_EQ(st.bandpass[st.bp_pos], -32768);  // unchanged
  // A quiet window normalises the same sample to -32767 (the quotient saturates).
  dsptest::ResetDetectors();
  Decode(7, dsptest::Silence(64));
  FskDecode(7, &x, 1, out);
  EXPECT_EQ(g_driver.fsk_state[7].bandpass[g_driver.fsk_state[7].bp_pos], -32767);
}

// ------------------------------------------------ identity with reference --

void ExpectSameAsReference(const FskDecoderState& s, const ref::Fsk& r, long at) {
  ASSERT_EQ(s.prev_output, r.prev_output) << "sample " << at;
  ASSERT_EQ(s.byte, r.byte) << at;
  ASSERT_EQ(s.seizure_seen, r.seizure_seen) << at;
  ASSERT_EQ(s.mark_seen, r.mark_seen) << at;
  ASSERT_EQ(s.receiving, r.receiving) << at;
  ASSERT_EQ(s.last_bit, r.last_bit) << at;
  ASSERT_EQ(s.alternations, r.alternations) << at;
  ASSERT_EQ(s.mark_run, r.mark_run) << at;
  ASSERT_EQ(s.since_edge, r.since_edge) << at;
  ASSERT_EQ(s.countdown, r.countdown) << at;
  ASSERT_EQ(s.bit_index, r.bit_index) << at;
  ASSERT_EQ(s.char_pos, r.char_pos) << at;
  ASSERT_EQ(s.shift, r.shift) << at;
  for (int i = 0; i < 31; ++i) ASSERT_EQ(s.bandpass[s.bp_pos + i], r.bandpass[i]) << at << " tap " << i;
  for (int i = 0; i < 15; ++i) ASSERT_EQ(s.lowpass[s.lp_pos + i], r.lowpass[i]) << at << " tap " << i;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(s.disc[i], r.disc[i]) << at;
  int32_t carrier = 0, ring = 0;
  for (int i = 0; i < 7; ++i) carrier += r.carrier[i];
  for (int i = 0; i < 32; ++i) ring += std::abs(int{r.ring[i]});
  ASSERT_EQ(s.carrier_sum, carrier) << at;
  ASSERT_EQ(s.ring_sum, ring) << at;
}

Samples MixedSegment(std::mt19937& rng) {
  std::uniform_int_distribution<int> kind(0, 8), len(40, 1600);
  std::uniform_real_distribution<double> amp(20, 24000);
  int n = len(rng);
  switch (kind(rng)) {
    case 0: return dsptest::Silence(n);
    case 1: return dsptest::Noise(n, amp(rng) / 4, rng());
    case 2:
    case 3: {
      int standard = rng() % 2 ? ADSI_STANDARD_CLASS : ADSI_STANDARD_CLIP;
      int seizure = rng() % 3 ? 300 : 140 + static_cast<int>(rng() % 40);
      int mark = rng() % 3 ? 180 : 30 + static_cast<int>(rng() % 40);
      Samples s = dsptest::MakeCallerId(standard, seizure, mark, amp(rng)).signal;
      if (rng() % 2) dsptest::Append(s, dsptest::Noise(n, amp(rng) / 40, rng()));
      return s;
    }
    case 4: return dsptest::FullScaleSquare(n, 1 + static_cast<int>(rng() % 8));
    case 5: return Samples(n, -32768);
    case 6: return dsptest::RandomSamples(n, rng);
    case 7: return dsptest::TonePair(1200, amp(rng), 2200, amp(rng), n);
    default: return dsptest::KeyTone(static_cast<int>(rng() % 16), amp(rng), n);
  }
}

TEST_F(Fsk, BitIdenticalToPlainTranscriptionOverLongMixedInput) {
  std::mt19937 rng(1202);
  const int16_t chans[2] = {0, 255};
  ref::Fsk refs[2];
  dsptest::SampleStream line[2];
  long total = 0, bytes = 0, resets = 0;
  uint8_t out[160];
  for (long frame = 0; frame < 10000; ++frame) {
    for (int c = 0; c < 2; ++c) {
      auto n = static_cast<int16_t>(rng() % 4 ? 160 : 1 + rng() % 160);
      const int16_t* x = line[c].Next(static_cast<size_t>(n), [&] { return MixedSegment(rng); });
      if (rng() % 500 == 0) {  // a reset request between frames
        cardcore::FskRequestReset(static_cast<uint32_t>(chans[c]));
        refs[c].Reset();
      }
      Bytes want;
      for (int i = 0; i < n; ++i) {
        uint8_t before = refs[c].receiving;
        if (ref::FskStep(refs[c], x[i])) want.push_back(refs[c].byte);
        resets += before && !refs[c].receiving;
      }
      uint8_t got = FskDecode(chans[c], x, n, out);
      ASSERT_EQ(dsptest::Hex(Bytes(out, out + got)), dsptest::Hex(want))
          << "channel " << chans[c] << " frame " << frame;
      ExpectSameAsReference(g_driver.fsk_state[chans[c]], refs[c], frame);
      total += n;
      bytes += got;
    }
  }
  EXPECT_GT(bytes, 1000) << "the mix must exercise the character phase";
  EXPECT_GT(resets, 20) << "and carrier loss";
  std::printf("compared %ld samples, %ld bytes, %ld carrier losses\n", total, bytes, resets);
}

// The pure step decodes on a state of its own and touches no channel; its
// reset is the transcription's.
TEST_F(Fsk, PureStepOnItsOwnStateMatchesTranscription) {
  std::mt19937 rng(4711);
  FskDecoderState st;
  ref::Fsk r;
  dsptest::SampleStream line;
  static FskDecoderState untouched[cardcore::kMaxChannels];
  long bytes = 0;
  uint8_t out[160];
  for (long frame = 0; frame < 4000; ++frame) {
    auto n = static_cast<int16_t>(rng() % 4 ? 160 : 1 + rng() % 160);
    const int16_t* x = line.Next(static_cast<size_t>(n), [&] { return MixedSegment(rng); });
    if (rng() % 300 == 0) {
      cardcore::FskResetState(st);
      r.Reset();
    }
    Bytes want;
    for (int i = 0; i < n; ++i)
      if (ref::FskStep(r, x[i])) want.push_back(r.byte);
    std::memcpy(untouched, g_driver.fsk_state, sizeof(untouched));
    uint8_t got = cardcore::FskRun(st, x, n, out);
    ASSERT_EQ(std::memcmp(untouched, g_driver.fsk_state, sizeof(untouched)), 0) << "frame " << frame;
    ASSERT_EQ(dsptest::Hex(Bytes(out, out + got)), dsptest::Hex(want)) << "frame " << frame;
    ExpectSameAsReference(st, r, frame);
    bytes += got;
  }
  EXPECT_GT(bytes, 300) << "the mix must exercise the character phase";
  EXPECT_EQ(cardcore::FskRun(st, nullptr, 160, out), 0);
  EXPECT_EQ(cardcore::FskRun(st, line.Next(160, [&] { return MixedSegment(rng); }), 160, nullptr), 0);
}

TEST_F(Fsk, SingleSamplesMatchReferenceOutputByOutput) {
  std::mt19937 rng(99);
  Samples s;
  while (s.size() < 60000) dsptest::Append(s, MixedSegment(rng));
  ref::Fsk r;
  uint8_t out[4];
  for (size_t i = 0; i < s.size(); ++i) {
    bool want = ref::FskStep(r, s[i]);
    uint8_t got = FskDecode(9, &s[i], 1, out);
    ASSERT_EQ(got, want ? 1 : 0) << "sample " << i;
    if (want) {
      ASSERT_EQ(out[0], r.byte) << "sample " << i;
    }
    ASSERT_EQ(g_driver.fsk_state[9].prev_output, r.prev_output) << "sample " << i;
  }
}

}  // namespace
