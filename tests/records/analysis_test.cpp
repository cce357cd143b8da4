// recordinfo's analysis: the DTMF digits the core's detector finds in the
// decoded audio (which levels survive GSM coding, on-hook and off-hook), the
// caller-ID bursts and the verdict on them, the JSON form, and the picture
// read back pixel by pixel.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/signals/signals.h"
#include "tests/records/record_files.h"
#include "tools/records/analysis.h"
#include "tools/records/convert.h"
#include "tools/records/picture.h"
#include "tools/records/report.h"

namespace {

namespace sig = plat::signals;
using e2e::CountOf;
using recordtest::MakeRecords;
using recordtest::Shell;
using recordtest::Tool;

void Append(std::vector<int16_t>& x, const std::vector<int16_t>& more) { x.insert(x.end(), more.begin(), more.end()); }
void Silence(std::vector<int16_t>& x, size_t records) { x.resize(x.size() + records * 160, 0); }

records::Analysis Analyse(const std::string& path) {
  records::Analysis a;
  size_t tail = 0;
  std::string error;
  EXPECT_TRUE(records::AnalyseRecordFile(path, &a, &tail, &error)) << error;
  return a;
}

std::string Keys(const records::Analysis& a) {
  std::string s;
  for (const records::DtmfDigit& d : a.digits) s += d.key;
  return s;
}

TEST(RecordAnalysisTest, DtmfDigitsThatSurviveGsmCodingAreFoundWithTheirTimes) {
  // Each level's sixteen keys, on-hook (caller-ID thresholds) and off-hook
  // (dialling thresholds). Measured with libgsm's coding: on-hook every key
  // survives down to -30 dBm0 (the core's threshold there is low); off-hook
  // the pipeline's digit threshold (voice level above 1000) keeps only
  // digits of about -20 dBm0 and louder, as it does on a live line.
  struct Case {
    double dbm0;
    bool on_hook;
    const char* want;
  };
  const Case cases[] = {
      {-3, true, "1234567890*#ABCD"},  {-10, true, "1234567890*#ABCD"}, {-20, true, "1234567890*#ABCD"},
      {-30, true, "1234567890*#ABCD"}, {-40, true, ""},
      {-10, false, "1234567890*#ABCD"}, {-20, false, "1234567890*#ABCD"}, {-30, false, ""},
  };
  e2e::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dbm0 << " dBm0 " << (c.on_hook ? "on-hook" : "off-hook"));
    std::vector<int16_t> x;
    Silence(x, 50);
    sig::DtmfParams p;
    p.level_dbm0 = c.dbm0;
    Append(x, sig::DtmfSequence("1234567890*#ABCD", p));
    Silence(x, 50);
    const uint8_t state = c.on_hook ? 0xFF : 0x00;
    const std::string path = dir.Write("dtmf.gsm", MakeRecords(x, [&](size_t) { return state; }));
    const records::Analysis a = Analyse(path);
    EXPECT_EQ(Keys(a), c.want);
    // Each digit is reported within the 160 ms of its tone and pause.
    for (size_t k = 0; k < a.digits.size(); ++k) {
      const double start = 1.0 + 0.16 * static_cast<double>(k);
      EXPECT_GE(records::RecordSeconds(a.digits[k].record), start) << k;
      EXPECT_LT(records::RecordSeconds(a.digits[k].record), start + 0.16) << k;
      EXPECT_EQ(a.digits[k].on_hook, c.on_hook);
    }
  }
}

TEST(RecordAnalysisTest, FskBurstsAreFoundAndSaidToBeDamagedByGsmCoding) {
  // After GSM 06.10 coding about 1 bit in 20 of a 1200-baud FSK message is
  // wrong whatever its level, so the core's decoder gets no message out of
  // them: the bursts are found, told apart by standard, and reported as
  // damaged. Without the coding the
  // same audio decodes exactly (the core's decoder is tested elsewhere).
  std::vector<int16_t> x;
  Silence(x, 25);
  sig::FskParams bell;
  bell.level_dbm0 = -13;
  Append(x, sig::FskModulate(sig::CallerIdSingle({"13812345678", "", "12181405"}), bell));
  Silence(x, 50);
  sig::FskParams v23 = bell;
  v23.standard = sig::FskStandard::kV23;
  Append(x, sig::FskModulate(sig::CallerIdMultiple({"02587654321", "ZHANG SAN", "12181406"}), v23));
  Silence(x, 25);
  e2e::TempDir dir;
  const std::string path = dir.Write("cid.gsm", MakeRecords(x));
  const records::Analysis a = Analyse(path);
  ASSERT_EQ(a.bursts.size(), 2u);
  EXPECT_STREQ(a.bursts[0].Standard(), "Bell 202");
  EXPECT_STREQ(a.bursts[1].Standard(), "V.23");
  EXPECT_NEAR(records::RecordSeconds(a.bursts[0].first_record), 0.5, 0.05);
  EXPECT_TRUE(a.messages.empty());
  const recordtest::Run text = Shell(Tool("recordinfo") + " " + path, dir.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(CountOf(text.out, "GSM coding damaged this burst beyond decoding"), 2u) << text.out;
  EXPECT_NE(text.out.find("(Bell 202 tones)\n  GSM coding damaged"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("(V.23 tones)\n  GSM coding damaged"), std::string::npos) << text.out;
  const recordtest::Run json = Shell(Tool("recordinfo") + " --json " + path, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"standard\":\"Bell 202\",\"decoded\":false,\"damaged\":true"), std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"standard\":\"V.23\",\"decoded\":false,\"damaged\":true"), std::string::npos) << json.out;
}

TEST(RecordAnalysisTest, ABurstWhoseMessageSurvivesIsReportedWithItsFields) {
  // Audio as a lossless recording would give it back (fed to the analysis
  // directly, without GSM coding): the core's decoder gets the message, the
  // core's parser reads its fields, and the burst is not called damaged.
  std::vector<int16_t> x;
  Silence(x, 25);
  sig::FskParams v23;
  v23.standard = sig::FskStandard::kV23;
  const std::vector<uint8_t> msg = sig::CallerIdMultiple({"02587654321", "ZHANG SAN", "12181406"});
  Append(x, sig::FskModulate(msg, v23));
  Silence(x, 25 + 1);
  x.resize(x.size() / 160 * 160);
  const std::string file = MakeRecords(x);  // state bytes (on-hook); the samples below are the clean ones
  records::Analyser analyser;
  for (size_t r = 0; r < x.size() / 160; ++r) {
    analyser.Feed(reinterpret_cast<const uint8_t*>(file.data()) + r * 34, x.data() + r * 160, true);
  }
  const records::Analysis& a = analyser.Finish();
  ASSERT_EQ(a.bursts.size(), 1u);
  ASSERT_EQ(a.messages.size(), 1u);
  EXPECT_EQ(a.messages[0].burst, 0);
  ASSERT_GE(a.messages[0].bytes.size(), msg.size());
  EXPECT_TRUE(std::equal(msg.begin(), msg.end(), a.messages[0].bytes.begin()));
  EXPECT_TRUE(records::JudgeBurst(a, 0).sound);
  const std::string text = records::TextReport("clean.gsm", a);
  EXPECT_NE(text.find("(V.23 tones)\n  caller-ID: number 02587654321, name \"ZHANG SAN\", date 12-18 14:06, checksum ok"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("damaged"), std::string::npos) << text;
  const std::string json = records::JsonReport("clean.gsm", a);
  EXPECT_NE(json.find("\"decoded\":true,\"damaged\":false"), std::string::npos) << json;
  EXPECT_NE(json.find("\"format\":\"mdmf\",\"status\":\"ok\",\"number\":\"02587654321\",\"number_absent\":null,"
                      "\"name\":\"ZHANG SAN\",\"name_absent\":null,\"datetime\":\"12181406\""),
            std::string::npos)
      << json;
}

TEST(RecordAnalysisTest, LongRecordingKeepsABoundedTimelineThatCoversEveryRecord) {
  // Two records more than twice the timeline's bins: bins are merged twice
  // (4 records a bin) and the last bin is a part one. The level changes from
  // record to record, so each bin's envelope tells which records it holds;
  // the hook change falls inside a bin.
  constexpr size_t kRecords = 2 * records::kMaxTimelineBins + 3, kOnHook = 5001;
  std::vector<int16_t> x = sig::Tone(700, -20, kRecords * 160);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<int16_t>(x[i] * static_cast<int>(1 + (i / 160) % 5) / 5);
  records::Analyser analyser;
  const std::string file = MakeRecords(x, [](size_t r) { return r < kOnHook ? uint8_t{0xFF} : uint8_t{0x00}; });
  for (size_t r = 0; r < kRecords; ++r) {
    analyser.Feed(reinterpret_cast<const uint8_t*>(file.data()) + r * 34, x.data() + r * 160, true);
  }
  const records::Analysis& a = analyser.Finish();
  EXPECT_LE(a.timeline.size(), records::kMaxTimelineBins);
  EXPECT_EQ(a.records_per_bin, 4u);
  ASSERT_EQ(a.timeline.size(), (kRecords + 3) / 4);
  uint64_t records = 0, on_hook = 0;
  for (size_t b = 0; b < a.timeline.size(); ++b) {
    const records::TimelineBin& bin = a.timeline[b];
    records += bin.records;
    on_hook += bin.on_hook;
    const auto first = x.begin() + static_cast<long>(b * 4 * 160);
    const auto [lo, hi] = std::minmax_element(first, first + static_cast<long>(bin.records * 160));
    EXPECT_EQ(bin.min, *lo) << "bin " << b;
    EXPECT_EQ(bin.max, *hi) << "bin " << b;
  }
  EXPECT_EQ(a.timeline.back().records, 3u);
  EXPECT_EQ(records, kRecords);
  EXPECT_EQ(on_hook, kOnHook);
  EXPECT_EQ(a.hook_changes, 1u);
}

struct Pixels {
  cairo_surface_t* surface = nullptr;
  explicit Pixels(const std::string& png) : surface(cairo_image_surface_create_from_png(png.c_str())) {}
  ~Pixels() { cairo_surface_destroy(surface); }
  bool ok() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface); }
  int height() const { return cairo_image_surface_get_height(surface); }
  records::Rgb At(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    return {static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
  }
};

bool Same(records::Rgb a, records::Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

TEST(RecordPictureTest, HookBandBurstAndDigitMarksSitAtTheirTimes) {
  // 6 s: on-hook with a caller-ID burst at 1.0 s, off-hook from 3.0 s to 5.0 s
  // with a dialled 5 at 4.0 s.
  std::vector<int16_t> x;
  Silence(x, 50);
  sig::FskParams fsk;
  Append(x, sig::FskModulate(sig::CallerIdSingle({"13812345678", "", "12181405"}), fsk));
  x.resize(200 * 160, 0);
  Append(x, sig::DtmfSequence("5", {}));
  x.resize(300 * 160, 0);
  auto state = [](size_t r) { return r >= 150 && r < 250 ? uint8_t{0x00} : uint8_t{0xFF}; };
  e2e::TempDir dir;
  const std::string path = dir.Write("call.gsm", MakeRecords(x, state));
  const std::string png = dir.path() + "/call.png";
  const recordtest::Run run = Shell(Tool("recordinfo") + " --png " + png + " " + path, dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const records::Analysis a = Analyse(path);
  ASSERT_EQ(a.bursts.size(), 1u);
  ASSERT_EQ(Keys(a), "5");
  const records::PictureLayout l = records::LayoutFor(6.0);
  Pixels p(png);
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p.width(), l.width);
  ASSERT_EQ(p.height(), l.height);

  // The hook band, column by column: off-hook exactly between 3.0 s and 5.0 s.
  const int hook_y = l.hook_top + l.hook_height / 2;
  for (int x_px = l.X(0); x_px <= l.X(6.0 - 1e-9); ++x_px) {
    const double t = (x_px - l.left + 0.5) * 6.0 / l.plot_width();
    const bool off = t >= 3.0 && t < 5.0;
    if (std::abs(t - 3.0) < 0.02 || std::abs(t - 5.0) < 0.02) continue;  // the edge column
    ASSERT_TRUE(Same(p.At(x_px, hook_y), off ? records::kOffHookColour : records::kOnHookColour))
        << "hook band at " << t << " s (x " << x_px << ")";
  }
  EXPECT_TRUE(Same(p.At(l.X(3.0) + 1, hook_y), records::kOffHookColour));
  EXPECT_TRUE(Same(p.At(l.X(3.0) - 1, hook_y), records::kOnHookColour));

  // The burst bar covers the burst's records and nothing far from it.
  const int events_y = l.events_top + l.events_height - 4;
  const records::FskBurst& b = a.bursts[0];
  const double b0 = records::RecordSeconds(b.first_record), b1 = records::RecordSeconds(b.first_record + b.records);
  EXPECT_NEAR(b0, 1.0, 0.05);
  EXPECT_TRUE(Same(p.At(l.X((b0 + b1) / 2), events_y), records::kBurstColour));
  EXPECT_TRUE(Same(p.At(l.X(b0), events_y), records::kBurstColour));
  EXPECT_TRUE(Same(p.At(l.X(b0 - 0.1), events_y), records::kBackground));
  EXPECT_TRUE(Same(p.At(l.X(b1 + 0.1), events_y), records::kBackground));
  // The digit's tick at its time, within the tone.
  const int digit_x = l.X(records::RecordSeconds(a.digits[0].record));
  EXPECT_GE(digit_x, l.X(4.0));
  EXPECT_LE(digit_x, l.X(4.1));
  EXPECT_TRUE(Same(p.At(digit_x, events_y), records::kDigitColour));
  EXPECT_TRUE(Same(p.At(l.X(3.5), events_y), records::kBackground));
  // Voice where the tone of the digit and the FSK are, none in the silence.
  const int voice_y = l.voice_top + l.voice_height / 2;
  EXPECT_TRUE(Same(p.At(l.X(4.04), voice_y), records::kVoiceColour));
  EXPECT_TRUE(Same(p.At(l.X(2.5), voice_y), records::kBackground));
  // The waveform is drawn where there is sound and is a flat line in silence.
  const int wave_mid = l.wave_top + l.wave_height / 2;
  EXPECT_TRUE(Same(p.At(l.X(4.04), wave_mid - 20), records::kWaveColour));
  EXPECT_TRUE(Same(p.At(l.X(2.5), wave_mid - 20), records::kBackground));
}

// A WAV recording (no state bytes) gives the analysis of its record file
// when told how long the line was on-hook: the same burst, digit and hook
// change at the same records.
TEST(RecordAnalysisTest, WavRecordingAnalysedLikeItsRecordFileGivenTheOnHookTime) {
  std::vector<int16_t> x;
  Silence(x, 50);
  sig::FskParams fsk;
  Append(x, sig::FskModulate(sig::CallerIdSingle({"13812345678", "", "12181405"}), fsk));
  x.resize(150 * 160, 0);
  Append(x, sig::DtmfSequence("7", {}));
  x.resize(250 * 160, 0);
  e2e::TempDir dir;
  const std::string path =
      dir.Write("call.gsm", MakeRecords(x, [](size_t r) { return r < 150 ? uint8_t{0xFF} : uint8_t{0x00}; }));
  const std::string wav = dir.path() + "/call.wav";
  std::string why;
  ASSERT_TRUE(records::ConvertRecordFileToWav(path, wav, &why)) << why;
  const records::Analysis want = Analyse(path);
  records::Analysis got;
  ASSERT_TRUE(records::AnalyseWavFile(wav, 3000, &got, &why)) << why;
  EXPECT_EQ(got.records, 250u);
  EXPECT_EQ(got.on_hook_records, 150u);
  EXPECT_EQ(got.hook_changes, 1u);
  ASSERT_EQ(want.bursts.size(), 1u);
  ASSERT_EQ(got.bursts.size(), 1u);
  EXPECT_EQ(got.bursts[0].first_record, want.bursts[0].first_record);
  EXPECT_EQ(got.bursts[0].records, want.bursts[0].records);
  EXPECT_EQ(Keys(got), "7");
  ASSERT_EQ(got.digits.size(), want.digits.size());
  EXPECT_EQ(got.digits[0].record, want.digits[0].record);
  EXPECT_EQ(got.messages.size(), want.messages.size());
  // The record file itself, or text, is not a WAV recording: refused with the reason.
  for (const std::string& bad : {path, dir.Write("notes.wav", "not a recording at all\n")}) {
    EXPECT_FALSE(records::AnalyseWavFile(bad, 0, &got, &why)) << bad;
    EXPECT_NE(why.find(bad), std::string::npos) << why;
  }
}

}  // namespace
