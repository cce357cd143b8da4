// DTMF digits and caller-ID messages fed through DataProcCard with the real
// detectors end up in GetDtmfDigits / GetCallerIdBytes of their channels; the
// detectors in lanes leave every channel as the one-line entries do.
// (CTest runs this file once more at every vector level: CARDCORE_SIMD.)
#include <functional>
#include <thread>

#include "core/simd/simd_level.h"
#include "dsp/dsp_signals.h"
#include "pipeline_fixture.h"

namespace pipeline_test {
namespace {

using cardcore::DataProcCard;
using dsptest::Samples;

// Per absolute channel the signal it carries; missing samples are silence.
struct Lines {
  std::vector<Samples> signal = std::vector<Samples>(cardcore::kMaxChannels);
};

// Feeds every card block by block until the longest signal is through, plus
// half a second of silence; `between` runs before each round of blocks.
void FeedAllCards(const Lines& lines, const std::function<void(size_t)>& between = {}) {
  size_t longest = 0;
  for (const auto& s : lines.signal) longest = std::max(longest, s.size());
  const size_t frames = (longest + 159) / 160 + 25;
  for (size_t f = 0; f < frames; ++f) {
    if (between) between(f);
    for (uint32_t k = 0; k < g_driver.USED_card; ++k) {
      auto& rec = g_driver.card_table[k];
      for (uint32_t i = 0; i < rec.channel_count.load(); ++i) {
        const Samples& s = lines.signal[rec.start_ch.load() + i];
        for (size_t n = 0; n < 160; ++n) {
          const size_t at = f * 160 + n;
          rec.input_frames[i][n] = at < s.size() ? s[at] : 0;
        }
      }
      DataProcCard(k);
    }
  }
}

std::vector<uint8_t> Codes(const std::string& keys) {
  std::vector<uint8_t> v;
  for (char c : keys) v.push_back(static_cast<uint8_t>(std::find(std::begin(dsptest::kKeyChar),
                                                                  std::end(dsptest::kKeyChar), c) -
                                                        std::begin(dsptest::kKeyChar)));
  return v;
}

TEST(Detection, DtmfDigitsLandOnTheirChannels) {
  SetUpCards({{4, kOlderPci}, {4, kNewerPci}});
  Lines lines;
  lines.signal[2] = dsptest::SpandspDtmf("2A", -10, 80, 80);
  lines.signal[5] = dsptest::SpandspDtmf("159#", -12, 60, 60);
  lines.signal[7] = dsptest::Noise(8000, 300, 11);
  FeedAllCards(lines);
  for (uint32_t ch = 0; ch < 8; ++ch) {
    const std::vector<uint8_t> want = ch == 2 ? Codes("2A") : ch == 5 ? Codes("159#") : std::vector<uint8_t>{};
    EXPECT_EQ(Digits(ch), want) << "channel " << ch;
  }
  EXPECT_EQ(g_driver.channel_table[5].dtmf_timer.load(), 1u);
}

TEST(Detection, OffHookLineNeedsTheDialThresholdLevel) {
  // The same quiet digit: kept on an on-hook line (threshold 10), dropped on a
  // line that has been off-hook for 16 readings (threshold 1000) while a loud
  // digit there is kept.
  SetUpCards({{3, kUsb}});
  g_driver.channel_table[1].hook_history.store(0xFFFF0000u);
  g_driver.channel_table[2].hook_history.store(0u);
  Lines lines;
  lines.signal[0] = dsptest::SpandspDtmf("7", -30, 100, 100);
  lines.signal[1] = dsptest::SpandspDtmf("7", -30, 100, 100);
  lines.signal[2] = dsptest::SpandspDtmf("3", -3, 100, 100);
  FeedAllCards(lines);
  EXPECT_EQ(Digits(0), Codes("7"));
  EXPECT_EQ(Digits(1), std::vector<uint8_t>{});
  EXPECT_EQ(Digits(2), Codes("3"));
}

TEST(Detection, CallerIdMessagesStartAtTheirTypeByte) {
  SetUpCards({{8, kNewerPci}});
  const dsptest::CallerId bell = dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 8000);
  const dsptest::CallerId v23 = dsptest::MakeCallerId(ADSI_STANDARD_CLIP, 300, 180, 8000, "13912345678");
  ASSERT_EQ(bell.bytes[0], 0x04);
  ASSERT_EQ(v23.bytes[0], 0x80);
  Lines lines;
  lines.signal[3] = dsptest::Silence(2000);
  dsptest::Append(lines.signal[3], bell.signal);
  lines.signal[6] = dsptest::Silence(1000);
  dsptest::Append(lines.signal[6], v23.signal);
  FeedAllCards(lines);
  for (uint32_t ch = 0; ch < 8; ++ch) {
    const auto got = CallerIdBytes(ch);
    if (ch != 3 && ch != 6) {
      EXPECT_TRUE(got.empty()) << "channel " << ch << ": " << dsptest::Hex(got);
      continue;
    }
    const auto& want = ch == 3 ? bell.bytes : v23.bytes;
    ASSERT_GE(got.size(), want.size()) << "channel " << ch << ": " << dsptest::Hex(got);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + want.size()), want)
        << "channel " << ch << ": " << dsptest::Hex(got);
  }
}

// What the pipeline leaves on a channel.
struct ChannelSnapshot {
  std::vector<uint8_t> digits, bytes;
  uint16_t level;
  uint32_t voice_history, timer, crossings, frames, transmissions;
  uint8_t standard;
  cardcore::DtmfState dtmf;
  cardcore::FskDecoderState fsk;
  bool operator==(const ChannelSnapshot&) const = default;
};

// Three cards of 16, 3 and 1 lines with mixed signals; lines going off-hook
// and back, decoder resets asked for from another thread.
std::vector<ChannelSnapshot> RunMixedCards() {
  SetUpCards({{16, kNewerPci}, {3, kOlderPci}, {1, kNewerPci}});
  g_driver.config.cid_rcv_mode = 1;
  // What a session start leaves as it was, started afresh for each run.
  g_driver.calls_newer_usb = g_driver.calls_older = 0;
  for (uint32_t ch = 0; ch < 20; ++ch) {
    auto& c = g_driver.channel_table[ch];
    c.voice_seen = 0;
    c.fsk_transmissions = 0;
  }
  Lines lines;
  for (uint32_t ch = 0; ch < 20; ++ch) {
    Samples& s = lines.signal[ch];
    dsptest::Append(s, dsptest::Noise(400 + 37 * ch, 40 + 50 * (ch % 5), ch));
    switch (ch % 4) {
      case 0: dsptest::Append(s, dsptest::MakeCallerId(ADSI_STANDARD_CLASS, 300, 180, 2000 + 900 * ch).signal); break;
      case 1: dsptest::Append(s, dsptest::MakeCallerId(ADSI_STANDARD_CLIP, 160, 55, 1000 + 700 * ch).signal); break;
      case 2: dsptest::Append(s, dsptest::SpandspDtmf("123A456B", -6 - static_cast<int>(ch), 60, 60)); break;
      default: dsptest::Append(s, dsptest::FullScaleSquare(3000, 1 + static_cast<int>(ch))); break;
    }
    dsptest::Append(s, dsptest::SpandspDtmf("90*#", -10, 80, 80));
  }
  FeedAllCards(lines, [](size_t f) {
    if (f == 30) g_driver.channel_table[2].hook_history.store(0);  // off-hook for good: dial path and threshold
    if (f == 45) g_driver.channel_table[6].hook_history.store(0xFFFF0000u);
    if (f == 60) g_driver.channel_table[16].dtmf_block_len.store(160);
    if (f == 70 || f == 140) std::thread([] { cardcore::FskRequestReset(4); cardcore::FskRequestReset(17); }).join();
  });
  std::vector<ChannelSnapshot> out;
  for (uint32_t ch = 0; ch < 20; ++ch) {
    const auto& c = g_driver.channel_table[ch];
    out.push_back({Digits(ch), CallerIdBytes(ch), c.VoiceActiveValue.load(), c.voice_history.load(), c.dtmf_timer.load(),
                   c.mark_crossings, c.mark_frames, c.fsk_transmissions.load(), c.fsk_standard.load(),
                   g_driver.dtmf_state[ch], g_driver.fsk_state[ch]});
  }
  return out;
}

uint8_t OneLineDtmf(int16_t ch, const int16_t* x, int16_t n) { return cardcore::DtmfDetect(ch, x, n); }
uint8_t OneLineFsk(int16_t ch, const int16_t* x, int16_t n, uint8_t* out) { return cardcore::FskDecode(ch, x, n, out); }

TEST(Detection, LanesLeaveEveryChannelAsTheOneLineDetectorsDo) {
  std::printf("level %s\n", cardcore::simd::Name(cardcore::simd::Active()));
  const auto in_lanes = RunMixedCards();
  cardcore::g_pipeline_detectors = {OneLineDtmf, OneLineFsk};  // not the entries themselves: no lanes
  const auto one_line = RunMixedCards();
  cardcore::g_pipeline_detectors = {cardcore::DtmfDetect, cardcore::FskDecode};
  size_t digits = 0, bytes = 0;
  for (uint32_t ch = 0; ch < in_lanes.size(); ++ch) {
    EXPECT_TRUE(in_lanes[ch] == one_line[ch]) << "channel " << ch << ": digits " << dsptest::Hex(in_lanes[ch].digits)
                                              << " / " << dsptest::Hex(one_line[ch].digits) << ", bytes "
                                              << dsptest::Hex(in_lanes[ch].bytes) << " / " << dsptest::Hex(one_line[ch].bytes);
    digits += one_line[ch].digits.size();
    bytes += one_line[ch].bytes.size();
  }
  EXPECT_GT(digits, 40u);
  EXPECT_GT(bytes, 40u);
}

}  // namespace
}  // namespace pipeline_test
