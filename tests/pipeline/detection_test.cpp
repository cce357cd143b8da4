// DTMF digits and caller-ID messages fed through DataProcCard with the real
// detectors end up in GetDtmfDigits / GetCallerIdBytes of their channels.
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
// half a second of silence.
void FeedAllCards(const Lines& lines) {
  size_t longest = 0;
  for (const auto& s : lines.signal) longest = std::max(longest, s.size());
  const size_t frames = (longest + 159) / 160 + 25;
  for (size_t f = 0; f < frames; ++f) {
    for (uint32_t k = 0; k < g_driver.USED_card; ++k) {
      auto& rec = g_driver.card_table[k];
      for (uint32_t i = 0; i < rec.channel_count; ++i) {
        const Samples& s = lines.signal[rec.start_ch + i];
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
  g_driver.channel_table[1].hook_history = 0xFFFF0000u;
  g_driver.channel_table[2].hook_history = 0u;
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

}  // namespace
}  // namespace pipeline_test
