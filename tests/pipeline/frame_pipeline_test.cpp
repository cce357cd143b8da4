// DataProcCard: working frames, digit and caller-ID collection, monitor frame,
// voice level and history, driven through scripted detectors.
#include <algorithm>
#include <cmath>

#include "core/dsp/agc.h"
#include "pipeline_fixture.h"

namespace pipeline_test {
namespace {

using cardcore::DataProcCard;

// Independent statement of the gain rule: multiply by 2^shift and keep the
// low 16 bits, or divide by 2^-shift rounding toward minus infinity.
int16_t Scaled(int16_t x, int shift) {
  if (shift >= 0) return static_cast<int16_t>(static_cast<uint16_t>((static_cast<int32_t>(x) * (1 << shift)) & 0xFFFF));
  return static_cast<int16_t>(std::floor(double(x) / double(1 << -shift)));
}

const int16_t kProbe[] = {0, 1, -1, -3, 5, 0x1001, 0x4000, -0x4001, 32767, -32768, 1234, -1234};

void FillProbe(int16_t* f) {
  for (uint32_t i = 0; i < 160; ++i) f[i] = kProbe[i % std::size(kProbe)];
}

TEST(FramePipeline, GainCodesScaleFskAndDtmfWorkingFrames) {
  struct Case { uint8_t code; int fsk_shift, dtmf_shift; };
  // Codes above 7 are treated as 7, the strongest attenuation.
  const Case cases[] = {{0, 3, 1},   {1, 2, 0},   {2, 1, -1},  {3, 0, -2},  {4, -1, -3}, {5, -2, -4},
                        {6, -3, -5}, {7, -4, -6}, {8, -4, -6}, {200, -4, -6}, {255, -4, -6}};
  for (const Case& c : cases) {
    SetUpCards({{2, kNewerPci}});
    UseScriptedDetectors();
    g_driver.config.cid_rcv_gain = c.code;  // hook_history non-zero: DTMF path uses it too
    FillProbe(Frame(0, 1));
    DataProcCard(0);
    for (uint32_t i = 0; i < 160; ++i) {
      const int16_t x = Frame(0, 1)[i];
      ASSERT_EQ(g_script.fsk_frame[1][i], Scaled(x, c.fsk_shift)) << "code " << int(c.code) << " x " << x;
      ASSERT_EQ(g_script.dtmf_frame[1][i], Scaled(x, c.dtmf_shift)) << "code " << int(c.code) << " x " << x;
    }
  }
}

TEST(FramePipeline, HookHistorySelectsDtmfGainAndDigitThreshold) {
  // Constant 500 gives a level of 468: above cid_rcv_threshold (10), below
  // dial_rcv_threshold (1000), so whether a digit is kept shows the threshold.
  struct Case { uint32_t offhook_readings; int dtmf_shift; bool digit_kept; };
  const Case cases[] = {{0, -2, true},  {1, -2, true},   {15, -2, true},
                        {16, -2, false}, {31, -2, false}, {32, -3, false}};
  for (const Case& c : cases) {
    SetUpCards({{1, kOlderPci}});
    UseScriptedDetectors();
    g_driver.config = cardcore::CardConfig{};
    g_driver.channel_table[0].hook_history.store(c.offhook_readings >= 32 ? 0u : 0xFFFFFFFFu << c.offhook_readings);
    FillFrame(Frame(0, 0), 500);
    g_script.next_digit[0] = 7;
    DataProcCard(0);
    EXPECT_EQ(g_script.dtmf_frame[0][0], 500 >> -c.dtmf_shift) << "off-hook readings " << c.offhook_readings;
    EXPECT_EQ(Digits(0).size(), c.digit_kept ? 1u : 0u) << "off-hook readings " << c.offhook_readings;
  }
}

TEST(FramePipeline, DigitNeedsLevelStrictlyAboveThreshold) {
  ASSERT_EQ(cardcore::CalcVoiceLevel(std::vector<int16_t>(160, 500).data(), 160), 468);
  const struct { uint16_t threshold; bool kept; } cases[] = {{467, true}, {468, false}, {469, false}};
  for (const auto& c : cases) {
    SetUpCards({{1, kNewerPci}});
    UseScriptedDetectors();
    g_driver.config.cid_rcv_threshold = c.threshold;
    FillFrame(Frame(0, 0), 500);
    g_script.next_digit[0] = 3;
    DataProcCard(0);
    EXPECT_EQ(Digits(0).size(), c.kept ? 1u : 0u) << "threshold " << c.threshold;
    EXPECT_EQ(g_driver.channel_table[0].dtmf_timer.load(), c.kept ? 1u : 0u) << "threshold " << c.threshold;
  }
}

TEST(FramePipeline, FullDigitBufferDropsCodesButRestartsTimer) {
  SetUpCards({{1, kNewerPci}});
  UseScriptedDetectors();
  FillFrame(Frame(0, 0), 500);
  for (int k = 0; k < 512; ++k) {
    g_script.next_digit[0] = static_cast<uint8_t>(k % 16);
    DataProcCard(0);
  }
  g_driver.channel_table[0].dtmf_timer.reset(9);
  g_script.next_digit[0] = 5;
  DataProcCard(0);
  const auto d = Digits(0);
  ASSERT_EQ(d.size(), 512u);
  for (int k = 0; k < 512; ++k) ASSERT_EQ(d[k], k % 16) << "index " << k;
  EXPECT_EQ(g_driver.channel_table[0].dtmf_timer.load(), 1u);

  // After the reset the next digit is stored at the start again.
  ResetDtmfReceive(0);
  EXPECT_EQ(g_driver.channel_table[0].dtmf_timer.load(), 0u);
  g_script.next_digit[0] = 11;
  DataProcCard(0);
  EXPECT_EQ(Digits(0), std::vector<uint8_t>{11});
}

TEST(FramePipeline, CallerIdCollectionStartsAtFirstMessageTypeByte) {
  using Bytes = std::vector<uint8_t>;
  struct Case { const char* name; std::vector<Bytes> frames; Bytes expected; };
  const Case cases[] = {
      {"0x55 then 0x80 keeps 0x80 on", {{0x55, 0x80, 0x12}}, {0x80, 0x12}},
      {"later frames appended whole", {{0x55, 0x80}, {0x55, 0x01, 0x04}}, {0x80, 0x55, 0x01, 0x04}},
      {"single-message type byte", {{0x13, 0x04, 0x80}}, {0x04, 0x80}},
      {"no type byte drops the frame", {{0x55, 0x12}, {0x00}}, {}},
      {"dropped frames then a type byte", {{0x55}, {0x01, 0x04, 0x09}}, {0x04, 0x09}},
  };
  for (const Case& c : cases) {
    SetUpCards({{2, kUsb}});
    UseScriptedDetectors();
    for (const Bytes& f : c.frames) {
      g_script.next_bytes[1] = f;
      DataProcCard(0);
    }
    EXPECT_EQ(CallerIdBytes(1), c.expected) << c.name;
    EXPECT_EQ(g_driver.channel_table[1].fsk_count.load(), c.expected.size()) << c.name;
    EXPECT_TRUE(CallerIdBytes(0).empty()) << c.name;
  }
}

TEST(FramePipeline, FullCallerIdBufferDropsFurtherBytesUntilReset) {
  SetUpCards({{1, kUsb}});
  UseScriptedDetectors();
  std::vector<uint8_t> sent;
  for (int frame = 0; frame < 129; ++frame) {  // 129 * 4 = 516 bytes
    std::vector<uint8_t> b = {uint8_t(frame == 0 ? 0x80 : frame), uint8_t(frame), 0x55, 0xAA};
    sent.insert(sent.end(), b.begin(), b.end());
    g_script.next_bytes[0] = b;
    DataProcCard(0);
  }
  sent.resize(512);
  EXPECT_EQ(CallerIdBytes(0), sent);

  ResetCidReceive(0);
  EXPECT_EQ(g_driver.channel_table[0].fsk_count.load(), 0u);
  g_script.next_bytes[0] = {0x04, 0x20};
  DataProcCard(0);
  EXPECT_EQ(CallerIdBytes(0), (std::vector<uint8_t>{0x04, 0x20}));
}

TEST(FramePipeline, ResultsLandOnTheirOwnChannels) {
  // Card 0: lines 0..3 (older PCI); card 1: channels 4..6 (USB).
  SetUpCards({{4, kOlderPci}, {3, kUsb}});
  UseScriptedDetectors();
  for (uint32_t i = 0; i < 3; ++i) FillFrame(Frame(1, i), static_cast<int16_t>(1000 + 100 * i));
  g_script.next_digit[5] = 9;
  g_script.next_bytes[6] = {0x80, 0x01};
  DataProcCard(1);
  for (uint32_t ch = 0; ch < 7; ++ch) {
    EXPECT_EQ(g_script.dtmf_calls[ch], ch >= 4 ? 1u : 0u) << "channel " << ch;
    EXPECT_EQ(g_script.fsk_calls[ch], ch >= 4 ? 1u : 0u) << "channel " << ch;
    EXPECT_EQ(Digits(ch), ch == 5 ? std::vector<uint8_t>{9} : std::vector<uint8_t>{}) << "channel " << ch;
    EXPECT_EQ(CallerIdBytes(ch), ch == 6 ? (std::vector<uint8_t>{0x80, 0x01}) : std::vector<uint8_t>{})
        << "channel " << ch;
  }
  // The FSK path (code 3) is the input unchanged: channel 5 saw card 1's line 1.
  EXPECT_EQ(g_script.fsk_frame[5][0], 1100);
  EXPECT_EQ(g_driver.channel_table[6].VoiceActiveValue.load(), cardcore::CalcVoiceLevel(Frame(1, 2), 160));
}

TEST(FramePipeline, CardWithoutLinesOnlyWritesMonitorFrameAndCounts) {
  SetUpCards({{0, kNewerPci}, {2, kNewerPci}});
  UseScriptedDetectors();
  for (auto& p : g_driver.monitor_frame) p.store(0x12345678u);
  const uint32_t before = g_driver.calls_newer_usb;
  DataProcCard(0);
  for (uint32_t ch = 0; ch < 2; ++ch) EXPECT_EQ(g_script.dtmf_calls[ch] + g_script.fsk_calls[ch], 0u);
  for (auto& p : g_driver.monitor_frame) ASSERT_EQ(p.load(), 0u);
  EXPECT_EQ(g_driver.calls_newer_usb, before + 1);
}

TEST(FramePipeline, MonitorFrameCarriesSelectedLineInBothHalves) {
  SetUpCards({{2, kNewerPci}, {2, kNewerPci}});
  UseScriptedDetectors();
  int16_t* f = Frame(0, 1);
  FillProbe(f);
  f[0] = -32768;
  g_driver.audio_monitor_channel.store(1);
  DataProcCard(0);
  for (uint32_t i = 0; i < 160; ++i) {
    const uint32_t pair = g_driver.monitor_frame[i].load();
    ASSERT_EQ(static_cast<int16_t>(pair & 0xFFFF), f[i]) << "sample " << i;
    ASSERT_EQ(static_cast<int16_t>(pair >> 16), f[i]) << "sample " << i;
  }
  // A call for a card that does not hold the monitored channel leaves the frame.
  const uint32_t first = g_driver.monitor_frame[0].load();
  DataProcCard(1);
  EXPECT_EQ(g_driver.monitor_frame[0].load(), first);
}

TEST(FramePipeline, MonitorGainControlRunsAgcModePasses) {
  for (uint8_t passes : {uint8_t{1}, uint8_t{3}}) {
    SetUpCards({{1, kOlderPci}});
    UseScriptedDetectors();
    g_driver.config.agc_mode = passes;
    g_driver.audio_monitor_channel.store(0);
    FillSine(Frame(0, 0), 440, 3000, 0);
    std::vector<int16_t> expected(Frame(0, 0), Frame(0, 0) + 160);
    cardcore::AgcState state = g_driver.monitor_agc;
    for (uint8_t p = 0; p < passes; ++p) cardcore::AgcProcess(&state, expected.data(), 160);
    DataProcCard(0);
    for (uint32_t i = 0; i < 160; ++i) {
      ASSERT_EQ(static_cast<int16_t>(g_driver.monitor_frame[i].load() & 0xFFFF), expected[i]) << "passes " << int(passes);
    }
    EXPECT_EQ(g_driver.monitor_agc.gain, state.gain);
    // The gain control works on a copy: the line's input frame is unchanged.
    std::vector<int16_t> input(160);
    FillSine(input.data(), 440, 3000, 0);
    EXPECT_TRUE(std::equal(input.begin(), input.end(), Frame(0, 0))) << "passes " << int(passes);
  }
}

TEST(FramePipeline, CalcVoiceLevelIsThreeSixteenthsOfMeanMagnitude) {
  struct Case { int16_t value; int16_t count; uint16_t level; };
  // (3 * sum |x|) >> 9, limited to 65535; counts of 0 or less give 0.
  const Case cases[] = {{1000, 160, 937},   {-1000, 160, 937},   {-32768, 160, 30720}, {162, 160, 151},
                        {160, 160, 150},    {1000, 0, 0},        {1000, -5, 0},        {-32768, 32767, 65535}};
  for (const Case& c : cases) {
    std::vector<int16_t> x(c.count > 0 ? c.count : 1, c.value);
    EXPECT_EQ(cardcore::CalcVoiceLevel(x.data(), c.count), c.level) << "value " << c.value << " count " << c.count;
  }
}

TEST(FramePipeline, VoiceHistoryAdvancesOnEvery51stCallOfAFamily) {
  SetUpCards({{2, kOlderPci}, {1, kUsb}});
  UseScriptedDetectors();
  g_driver.calls_older = 0;
  g_driver.calls_newer_usb = 0;
  auto& h0 = g_driver.channel_table[0].voice_history;
  auto& h1 = g_driver.channel_table[1].voice_history;
  // Voice on channel 0 in one early frame only; channel 1 exactly at the
  // threshold (level 150, not voice).
  FillFrame(Frame(0, 1), 160);
  FillFrame(Frame(0, 0), 2000);
  DataProcCard(0);
  FillFrame(Frame(0, 0), 0);
  for (int call = 2; call <= 50; ++call) DataProcCard(0);
  for (int k = 0; k < 50; ++k) DataProcCard(1);  // the other family's counter: 50, no run
  EXPECT_EQ(h0.load(), 0u);
  DataProcCard(0);  // 51st call of the older family
  EXPECT_EQ(h0.load(), 1u);
  EXPECT_EQ(h1.load(), 0u);
  FillFrame(Frame(0, 1), 162);
  for (int call = 0; call < 51; ++call) DataProcCard(0);
  EXPECT_EQ(h0.load(), 2u);  // shifted, no voice since
  EXPECT_EQ(h1.load(), 1u);
  EXPECT_EQ(g_driver.calls_older, 0u);
}

TEST(FramePipeline, IsOnHookNeedsThreeNewestReadingsOnHook) {
  SetUpCards({{1, kNewerPci}});
  const struct { uint32_t history; int on_hook; } cases[] = {
      {0xFFFFFFFFu, 1}, {0x7u, 1}, {0xFFFFFFFEu, 0}, {0xFFFFFFFBu, 0}, {0x3u, 0}, {0u, 0}};
  for (const auto& c : cases) {
    g_driver.channel_table[0].hook_history.store(c.history);
    EXPECT_EQ(IsOnHook(0), c.on_hook) << std::hex << c.history;
  }
  g_driver.channel_table[255].hook_history.store(0xFFFFFFFFu);
  EXPECT_EQ(IsOnHook(255), 1);
  EXPECT_EQ(IsOnHook(256), 0);
}

TEST(FramePipeline, LineStatusReportsChannelsInUseOnly) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  g_driver.channel_table[1].hook_history.store(0x0F0Fu);
  g_driver.channel_table[1].line_voltage.store(42.5f);
  FillFrame(Frame(0, 1), 1000);
  g_script.next_digit[1] = 4;
  DataProcCard(0);
  LineStatus s{};
  ASSERT_EQ(GetLineStatus(1, &s), 1);
  EXPECT_EQ(s.hook_history, 0x0F0Fu);
  EXPECT_EQ(s.VoiceActiveValue, 937);
  EXPECT_EQ(s.dtmf_count, 1);
  EXPECT_EQ(s.line_voltage, 42.5f);
  EXPECT_EQ(GetLineStatus(2, &s), 0);
  EXPECT_EQ(GetLineStatus(256, &s), 0);
  EXPECT_EQ(GetLineStatus(0, nullptr), 0);
  uint8_t buf[4];
  EXPECT_EQ(GetDtmfDigits(256, buf, 4), 0u);
  EXPECT_EQ(GetCallerIdBytes(256, buf, 4), 0u);
  EXPECT_EQ(GetDtmfDigits(1, buf, 0), 0u);  // max limits the copy
}

}  // namespace
}  // namespace pipeline_test
