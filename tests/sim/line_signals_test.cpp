// Line signals of the simulator, taken out of the card blocks the way a
// driver sees them and decoded by spandsp's receivers (independent of our
// generators): FSK caller-ID and DTMF. Plus determinism of seeded signals.
#include <sndfile.h>
#include <spandsp.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "sim_bridge.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;

// Samples of one line, collected from every block of card 0.
std::mutex g_mu;
std::vector<int16_t> g_samples;
simtest::Pci* g_pci = nullptr;
int g_line = 0;
bool g_older = false;

void CollectNewer4() {
  static constexpr int kWordOfLine[4] = {2, 0, 3, 1};  // group order is lines 1, 3, 0, 2
  uint8_t b[1308];
  g_pci->Access(0, 18, g_pci->Base(0), b, sizeof b);
  std::lock_guard<std::mutex> lock(g_mu);
  for (int n = 0; n < 160; ++n) {
    const size_t o = 2 * (4 * n + kWordOfLine[g_line]);
    g_samples.push_back(static_cast<int16_t>(b[o] | (b[o + 1] << 8)));
  }
}

void CollectOlder16() {
  const uint32_t base = g_pci->Base(0);
  uint8_t area[2560], word[4];
  g_pci->WriteIo(0, base + 1, 0);
  for (int i = 0; i < 16; ++i) {
    g_pci->Access(0, 26, 0, area + 160 * i, 160);
    g_pci->Access(0, 18, base, word, 4);
  }
  std::lock_guard<std::mutex> lock(g_mu);
  for (int n = 0; n < 160; ++n) g_samples.push_back(alaw_to_linear(area[16 * n + g_line]));
}

// Runs the scenario (card 0 must be a newer 4-line or an older 16-line card)
// until `scenario_ms` of line `line` were collected.
std::vector<int16_t> Capture(const std::string& scenario, int line, double scenario_ms) {
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_samples.clear();
  }
  simtest::Pci pci;
  pci.Start(scenario);
  g_pci = &pci;
  g_line = line;
  g_older = scenario.find("older") != std::string::npos;
  EXPECT_NE(pci.Open(0, 1, 1), -1);
  if (g_older) {
    pci.WriteIo(0, pci.Base(0), 0);
    pci.WriteIo(0, pci.Base(0), 7);
  } else {
    pci.SetA15(0, 0x40);
  }
  pci.SetRoutine(0, g_older ? CollectOlder16 : CollectNewer4);
  const size_t want = static_cast<size_t>(scenario_ms * 8);
  EXPECT_TRUE(testsupport::WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(g_mu);
        return g_samples.size() >= want;
      },
      30000, 1));
  pci.SetRoutine(0, nullptr);
  std::lock_guard<std::mutex> lock(g_mu);
  return g_samples;
}

struct CallerIdSeen {
  std::string number, name, datetime;
  int type = -1;
  bool length_ok = false;
};

void PutMessage(void* user, const uint8_t* msg, int len) {
  auto* seen = static_cast<CallerIdSeen*>(user);
  if (len < 3) return;
  // spandsp checks the checksum and hands over the message without it
  seen->length_ok = msg[1] + 2 == len;
  seen->type = msg[0];
  const uint8_t* body = msg + 2;
  const int body_len = msg[1];
  if (msg[0] == 0x04) {  // single message: date/time, then the number
    seen->datetime.assign(reinterpret_cast<const char*>(body), 8);
    seen->number.assign(reinterpret_cast<const char*>(body) + 8, body_len - 8);
  } else if (msg[0] == 0x80) {  // parameters: type, length, value
    for (int i = 0; i + 1 < body_len; i += 2 + body[i + 1]) {
      const std::string v(reinterpret_cast<const char*>(body + i + 2), body[i + 1]);
      if (body[i] == 0x01) seen->datetime = v;
      if (body[i] == 0x02) seen->number = v;
      if (body[i] == 0x07) seen->name = v;
    }
  }
}

struct FskCase {
  const char* standard;
  const char* format;
  const char* name;
  double level_dbm0;
  int seizure_bits, mark_bits;
  int spandsp_standard;
};

void PrintTo(const FskCase& c, std::ostream* os) {
  *os << c.standard << " " << c.format << " name '" << c.name << "' " << c.level_dbm0 << " dBm0, "
      << c.seizure_bits << " seizure, " << c.mark_bits << " marks";
}

class FskCallerId : public ::testing::TestWithParam<FskCase> {};

TEST_P(FskCallerId, SpandspDecodesNumberNameAndDateTime) {
  const FskCase& c = GetParam();
  const std::string name = c.name;
  const std::string scenario =
      "speed = 10.0\n[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=2\n"
      "[[card.line.event]]\nat_ms=100\nkind='cid_fsk'\nstandard='" + std::string(c.standard) +
      "'\nformat='" + c.format + "'\nnumber='13812345678'\ndatetime='12181405'\n" +
      (name.empty() ? "" : "name='" + name + "'\n") + "level_dbm0=" + std::to_string(c.level_dbm0) +
      "\nseizure_bits=" + std::to_string(c.seizure_bits) + "\nmark_bits=" + std::to_string(c.mark_bits) + "\n";
  const std::vector<int16_t> s = Capture(scenario, 2, 1600);
  CallerIdSeen seen;
  adsi_rx_state_t* rx = adsi_rx_init(nullptr, c.spandsp_standard, PutMessage, &seen);
  ASSERT_NE(rx, nullptr);
  adsi_rx(rx, s.data(), static_cast<int>(s.size()));
  adsi_rx_free(rx);
  const bool multiple = std::string(c.format) == "multiple";
  EXPECT_EQ(seen.type, multiple ? 0x80 : 0x04) << c.standard << " " << c.format;
  EXPECT_TRUE(seen.length_ok);
  EXPECT_EQ(seen.number, "13812345678");
  EXPECT_EQ(seen.datetime, "12181405");
  EXPECT_EQ(seen.name, name);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FskCallerId,
    ::testing::Values(FskCase{"bell202", "single", "", -13, 300, 180, ADSI_STANDARD_CLASS},
                      FskCase{"bell202", "multiple", "ZHANG SAN", -13, 300, 180, ADSI_STANDARD_CLASS},
                      FskCase{"bell202", "multiple", "", -30, 300, 180, ADSI_STANDARD_CLASS},
                      FskCase{"v23", "multiple", "LI SI", -13, 300, 180, ADSI_STANDARD_CLIP},
                      FskCase{"v23", "multiple", "WANG", -20, 96, 80, ADSI_STANDARD_CLIP}),
    [](const auto& p) {
      return std::string(p.param.standard) + "_" + p.param.format + "_" +
             std::to_string(static_cast<int>(-p.param.level_dbm0)) + "dB_" +
             std::to_string(p.param.mark_bits) + "marks";
    });

struct DtmfCase {
  const char* event;   // keys of the event after kind = ...
  const char* expect;  // digits spandsp must report
  const char* family;
};

void PrintTo(const DtmfCase& c, std::ostream* os) { *os << c.family << " card, event " << c.event; }

class Dtmf : public ::testing::TestWithParam<DtmfCase> {};

TEST_P(Dtmf, SpandspReceivesTheDigits) {
  const DtmfCase& c = GetParam();
  const bool older = std::string(c.family) == "older";
  const std::string scenario = "speed = 10.0\n[[card]]\nbus='pci'\nfamily='" + std::string(c.family) +
                               "'\nlines=" + (older ? "16" : "4") +
                               "\n[[card.line]]\nindex=1\n[[card.line.event]]\nat_ms=60\n" + c.event;
  const std::vector<int16_t> s = Capture(scenario, 1, 3200);
  dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
  ASSERT_NE(rx, nullptr);
  dtmf_rx(rx, s.data(), static_cast<int>(s.size()));
  char got[64] = {};
  dtmf_rx_get(rx, got, 63);
  dtmf_rx_free(rx);
  EXPECT_STREQ(got, c.expect) << c.event;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Dtmf,
    ::testing::Values(DtmfCase{"kind='dtmf'\ndigits='1234567890*#ABCD'\n", "1234567890*#ABCD", "newer"},
                      DtmfCase{"kind='dtmf'\ndigits='1590'\nlevel_dbm0=-24\ntwist_db=3\non_ms=50\noff_ms=50\n",
                               "1590", "newer"},
                      DtmfCase{"kind='dtmf'\ndigits='74#'\ntwist_db=-6\noffset_pct=1.5\n", "74#", "newer"},
                      DtmfCase{"kind='cid_dtmf'\nnumber='5551234'\n", "D5551234C", "newer"},
                      DtmfCase{"kind='dtmf'\ndigits='0123456789'\n", "0123456789", "older"}),
    [](const auto& p) { return std::string(p.param.family) + "_" + std::to_string(p.index); });

// Zero crossings per second / 2 and RMS of a signal.
double Frequency(const std::vector<int16_t>& v) {
  int crossings = 0;
  for (size_t i = 1; i < v.size(); ++i) crossings += (v[i - 1] < 0) != (v[i] < 0);
  return crossings * 8000.0 / 2.0 / static_cast<double>(v.size());
}
double Rms(const std::vector<int16_t>& v) {
  double sum = 0;
  for (int16_t x : v) sum += double(x) * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

TEST(Voice, SoundFileIsResampledToTheLineAndSpeechHasItsLevelAndPauses) {
  // 16 kHz stereo file: 1 kHz at half scale on the first channel, noise on the second
  const std::string wav = "/tmp/cardcore_sim_voice_" + std::to_string(getpid()) + ".wav";
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* sf = sf_open(wav.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sf, nullptr);
  std::vector<float> frames(2 * 16000);
  for (int i = 0; i < 16000; ++i) {
    frames[2 * i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 16000.0));
    frames[2 * i + 1] = (i * 7919 % 200) / 100.0f - 1.0f;
  }
  sf_writef_float(sf, frames.data(), 16000);
  sf_close(sf);
  const std::vector<int16_t> v = Capture(
      "speed = 10.0\n[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=3\n"
      "events=[{at_ms=0, kind='voice', file='" + wav + "'}]\n",
      3, 1200);
  std::remove(wav.c_str());
  const std::vector<int16_t> tone(v.begin() + 800, v.begin() + 7200);  // inside the file's second
  EXPECT_NEAR(Frequency(tone), 1000.0, 10.0);
  EXPECT_NEAR(Rms(tone), 0.5 * 32767 / std::sqrt(2.0), 300.0);
  const std::vector<int16_t> after(v.begin() + 8400, v.begin() + 9400);  // the file has ended
  EXPECT_EQ(Rms(after), 0.0);

  const std::vector<int16_t> speech = Capture(
      "speed = 20.0\n[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
      "events=[{at_ms=0, kind='voice', speech=true, level_dbm0=-20}]\n",
      0, 10000);
  const std::vector<int16_t> ten_s(speech.begin(), speech.begin() + 80000);
  EXPECT_NEAR(20 * std::log10(Rms(ten_s) / (simtest::PeakOf(0) / std::sqrt(2.0))), -20.0, 1.0);
  int quiet_blocks = 0, loud_blocks = 0;
  for (size_t b = 0; b + 160 <= ten_s.size(); b += 160) {
    const double r = Rms(std::vector<int16_t>(ten_s.begin() + b, ten_s.begin() + b + 160));
    quiet_blocks += r < 50;
    loud_blocks += r > 1000;
  }
  EXPECT_GT(quiet_blocks, 40) << "no pauses between syllables";
  EXPECT_GT(loud_blocks, 100) << "no voiced syllables";
  EXPECT_LT(Frequency(ten_s), 1500.0) << "not speech-like: too much high-frequency content";
}

TEST(Determinism, SeededSignalsRepeatAndOtherSeedsDiffer) {
  auto scenario = [](int seed) {
    return "speed = 10.0\nseed = " + std::to_string(seed) +
           "\n[[card]]\nbus='pci'\nfamily='newer'\nlines=4\n[[card.line]]\nindex=0\n"
           "events=[{at_ms=200, kind='noise', level_dbm0=-30},"
           " {at_ms=200, kind='voice', speech=true, level_dbm0=-20}]\n";
  };
  // the signal starts at 200 ms = sample 1600 whenever the capture started
  auto from_onset = [](const std::vector<int16_t>& v) {
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    EXPECT_EQ(i % 160, 0u) << "onset not on a block boundary";
    return std::vector<int16_t>(v.begin() + static_cast<long>(std::min(i, v.size())),
                                v.begin() + static_cast<long>(std::min(i + 4000, v.size())));
  };
  const std::vector<int16_t> a = from_onset(Capture(scenario(11), 0, 1000));
  const std::vector<int16_t> b = from_onset(Capture(scenario(11), 0, 1000));
  const std::vector<int16_t> c = from_onset(Capture(scenario(12), 0, 1000));
  ASSERT_EQ(a.size(), 4000u);
  EXPECT_EQ(a, b) << "same seed, different signal";
  EXPECT_NE(a, c) << "another seed gave the same signal";
}

}  // namespace
