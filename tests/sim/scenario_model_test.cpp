// The scenario reader and line model in the process: malformed text is
// refused with a reason (it never reaches the TOML library's failure paths),
// what a scenario may ask for is bounded, DTMF and FSK are made as they play
// (sample for sample what the signal library makes ahead of time), and a
// repeated event plays exactly as the same events written out one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/signals/signals.h"
#include "platform/sim/card_formats.h"
#include "platform/sim/line_model.h"
#include "platform/sim/scenario.h"

namespace {

namespace sim = plat::sim;
namespace sg = plat::signals;

std::string Load(const std::string& text, sim::Scenario* sc = nullptr) {
  sim::Scenario local;
  std::string error;
  return sim::LoadScenarioText(text, "/tmp/s.toml", sc ? sc : &local, &error) ? "" : error;
}

std::string OneLine(const std::string& events) {
  return "[[card]]\nbus = 'pci'\nfamily = 'newer'\nlines = 4\n[[card.line]]\nindex = 0\nevents = [\n" + events + "]\n";
}

// The line's audio from block 0 on.
std::vector<int16_t> Play(const sim::LineSetup& line, size_t samples) {
  sim::LineRenderer r;
  r.Bind(&line);
  std::vector<int16_t> out((samples + 159) / 160 * 160);
  for (size_t b = 0; b * 160 < out.size(); ++b) r.Render(b, out.data() + b * 160);
  out.resize(samples);
  return out;
}

TEST(ScenarioText, MalformedTextIsRefusedWithAReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"[\n", "/tmp/s.toml:"},  // the TOML library's own check (it asserted here)
      {"\xd1\x93", "/tmp/s.toml:1:1: a character that is not ASCII"},  // U+0453 (it reached unreachable code)
      {"speed = 1\nseed = 2 \xe3\x80\x80\n", "/tmp/s.toml:2:10: a character that is not ASCII"},
      {"[[card]]\nbus = 'p\xc3\xa9'\n", "/tmp/s.toml:2:9: a character that is not ASCII"},
      {"# caf\xc3\n", "/tmp/s.toml:1:6: invalid UTF-8 in a comment"},
      {"# \xed\xa0\x80 surrogate\n", "invalid UTF-8 in a comment"},
      {"# \xc0\xaf overlong\n", "invalid UTF-8 in a comment"},
      {"speed = 1\x01\n", "/tmp/s.toml:1:10: a control character"},
      {std::string("speed = 1\0\n", 11), "a control character"},
      {"seed = 'x\n", "a string runs past the end of its line"},
  };
  for (const Case& c : cases) {
    const std::string error = Load(c.text);
    EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error;
  }
  // Comments may hold any UTF-8; a '#' inside a string is no comment.
  EXPECT_EQ(Load("# caf\xc3\xa9, \xe4\xb8\xad\xe6\x96\x87, \xf0\x9f\x93\x9e\nspeed = 1 # \xc3\xa9\n"), "");
  EXPECT_EQ(Load(OneLine("{at_ms = 0, kind = 'cid_fsk', format = 'multiple', name = '#1 \\u00e9'},\n")), "");
  EXPECT_EQ(Load(OneLine("{at_ms = 0, kind = 'cid_fsk', number = \"12#\"}, # '\n")), "");
}

TEST(ScenarioLimits, WhatAScenarioMayAskForIsBounded) {
  struct Case {
    std::string text;
    std::string reason;
  };
  std::string speech;
  for (int i = 0; i < 200; ++i) {
    speech += "{at_ms = " + std::to_string(i * 10) + ", kind = 'voice', speech = true},\n";
  }
  const Case cases[] = {
      {std::string(sim::kMaxScenarioBytes + 1, '#'), ":0:0: the file is larger than 64 MiB"},
      {OneLine("{at_ms = 0, kind = 'off_hook', times = 2},\n"), "'times' needs 'every_ms'"},
      {OneLine("{at_ms = 0, kind = 'off_hook', times = 100001, every_ms = 20},\n"),
       "'times' must lie between 1 and 100000"},
      {OneLine("{at_ms = 0, kind = 'off_hook', times = 90000, every_ms = 1000},\n"), "beyond one day"},
      {OneLine("{at_ms = 0, kind = 'tone', times = 2, every_ms = 1000},\n"),
       "a 'tone' event that repeats needs a 'duration_ms'"},
      {OneLine("{at_ms = 0, kind = 'dtmf', digits = '123', times = 2, every_ms = 200},\n"),
       "lasts longer than 'every_ms'"},
      {OneLine("{at_ms = 0, kind = 'dtmf', digits = ['1', '2'], times = 3, every_ms = 1000},\n"),
       "'digits' lists 2 values for 3 repetitions"},
      {OneLine("{at_ms = 0, kind = 'dtmf', digits = '" + std::string(1001, '5') + "'},\n"), "more than 1000 DTMF keys"},
      {OneLine("{at_ms = 0, kind = 'ring', on_ms = 800, off_ms = 200, count = 2, times = 2, every_ms = 1500},\n"),
       "lasts longer than 'every_ms'"},
      {OneLine("{at_ms = 0, kind = 'ring', times = 2, every_ms = 5000},\n{at_ms = 5500, kind = 'ring'},\n"),
       "ringing bursts of line 0 overlap"},
      {OneLine(speech), "add up to more than 30 minutes of audio"},
  };
  for (const Case& c : cases) {
    const std::string error = Load(c.text);
    EXPECT_NE(error.find(c.reason), std::string::npos) << "error: " << error << "\n" << c.text.substr(0, 300);
  }
  // 3000 keys of 10 s each (it took 1.4 GB): refused for its key count; 1000
  // keys of 10 s each (one day less a little) load, made as they play.
  EXPECT_NE(Load(OneLine("{at_ms = 0, kind = 'dtmf', on_ms = 10000, off_ms = 10000, digits = '" +
                         std::string(3000, '1') + "'},\n")).find("more than 1000 DTMF keys"),
            std::string::npos);
  sim::Scenario sc;
  ASSERT_EQ(Load(OneLine("{at_ms = 0, kind = 'dtmf', on_ms = 10000, off_ms = 10000, digits = '" +
                         std::string(1000, '1') + "'},\n"), &sc), "");
  ASSERT_EQ(sc.cards.size(), 1u);
  ASSERT_EQ(sc.cards[0].line[0].audio.size(), 1u);
  EXPECT_EQ(sc.cards[0].line[0].audio[0].kind, sim::AudioSource::kDtmf);
  EXPECT_EQ(sc.cards[0].line[0].audio[0].samples, nullptr) << "nothing rendered ahead";
}

TEST(ScenarioSignals, DtmfAndFskAreMadeAsTheyPlayAsTheSignalLibraryMakesThem) {
  sim::Scenario sc;
  ASSERT_EQ(Load(OneLine("{at_ms = 0, kind = 'dtmf', digits = '1A*#', on_ms = 70, off_ms = 50, level_dbm0 = -7,"
                         " twist_db = 3, offset_pct = 1.5},\n"), &sc), "");
  sg::DtmfParams p;
  p.on_ms = 70;
  p.off_ms = 50;
  p.level_dbm0 = -7;
  p.twist_db = 3;
  p.offset_pct = 1.5;
  const std::vector<int16_t> dtmf = sg::DtmfSequence("1A*#", p);
  EXPECT_EQ(Play(sc.cards[0].line[0], dtmf.size()), dtmf);

  sim::Scenario sc2;
  ASSERT_EQ(Load(OneLine("{at_ms = 0, kind = 'cid_fsk', standard = 'v23', format = 'multiple', number = '0123456789',"
                         " name = 'ALICE', datetime = '12181530', level_dbm0 = -9},\n"), &sc2), "");
  sg::CallerId cid;
  cid.number = "0123456789";
  cid.name = "ALICE";
  cid.datetime = "12181530";
  sg::FskParams f;
  f.standard = sg::FskStandard::kV23;
  f.level_dbm0 = -9;
  const std::vector<int16_t> fsk = sg::FskModulate(sg::CallerIdMultiple(cid), f);
  const std::vector<int16_t> got = Play(sc2.cards[0].line[0], fsk.size() + 320);
  int worst = 0;
  for (size_t i = 0; i < fsk.size(); ++i) worst = std::max(worst, std::abs(got[i] - fsk[i]));
  EXPECT_LE(worst, 1) << "largest difference to the modulator's own samples";
  for (size_t i = fsk.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << "after the message, sample " << i;
}

// A call cycle written with repetitions, and the same calls written out.
TEST(ScenarioRepeat, ARepeatedEventPlaysAsTheSameEventsWrittenOut) {
  const char* numbers[] = {"1391", "1392", "1393"};
  const char* digits[] = {"12", "3#", "*0"};
  std::string repeated = OneLine(
      "{at_ms = 100, kind = 'ring', on_ms = 300, off_ms = 200, count = 2, every_ms = 4000, times = 3},\n"
      "{at_ms = 1200, kind = 'cid_fsk', number = ['1391', '1392', '1393'], every_ms = 4000, times = 3},\n"
      "{at_ms = 2000, kind = 'off_hook', every_ms = 4000, times = 3},\n"
      "{at_ms = 2500, kind = 'dtmf', digits = ['12', '3#', '*0'], every_ms = 4000, times = 3},\n"
      "{at_ms = 3500, kind = 'on_hook', every_ms = 4000, times = 3},\n"
      "{at_ms = 50, kind = 'noise', duration_ms = 500, every_ms = 4000, times = 3},\n");
  std::string written;
  for (int k = 0; k < 3; ++k) {
    auto at = [&](int ms) { return std::to_string(ms + 4000 * k); };
    written += "{at_ms = " + at(100) + ", kind = 'ring', on_ms = 300, off_ms = 200, count = 2},\n";
    written += "{at_ms = " + at(1200) + ", kind = 'cid_fsk', number = '" + numbers[k] + "'},\n";
    written += "{at_ms = " + at(2000) + ", kind = 'off_hook'},\n";
    written += "{at_ms = " + at(2500) + ", kind = 'dtmf', digits = '" + digits[k] + "'},\n";
    written += "{at_ms = " + at(3500) + ", kind = 'on_hook'},\n";
    written += "{at_ms = " + at(50) + ", kind = 'noise', duration_ms = 500},\n";
  }
  sim::Scenario a, b;
  ASSERT_EQ(Load(repeated, &a), "");
  ASSERT_EQ(Load(OneLine(written), &b), "");
  const sim::LineSetup& la = a.cards[0].line[0];
  const sim::LineSetup& lb = b.cards[0].line[0];
  EXPECT_LT(la.audio.size() + la.dc.size() + la.rings.size(), lb.audio.size() + lb.dc.size() + lb.rings.size())
      << "the repetitions are not expanded";
  for (double t = 0; t < 13000; t += 2.5) {
    ASSERT_EQ(sim::LineVolts(la, t), sim::LineVolts(lb, t)) << "at " << t << " ms";
  }
  // The noise of a repetition is not the same as the written-out one's (its
  // seed follows the event's place in the file): compare without it.
  sim::LineSetup qa = la, qb = lb;
  std::erase_if(qa.audio, [](const sim::AudioSource& s) { return s.kind == sim::AudioSource::kNoise; });
  std::erase_if(qb.audio, [](const sim::AudioSource& s) { return s.kind == sim::AudioSource::kNoise; });
  EXPECT_EQ(Play(qa, 8 * 13000), Play(qb, 8 * 13000));
  // The noise plays in each repetition's half second and nowhere else.
  sim::LineSetup na = la;
  std::erase_if(na.audio, [](const sim::AudioSource& s) { return s.kind != sim::AudioSource::kNoise; });
  const std::vector<int16_t> noise = Play(na, 8 * 13000);
  for (size_t i = 0; i < noise.size(); ++i) {
    const size_t ms = i / 8 % 4000;
    if (ms < 50 || ms >= 550 || i / 8 >= 12000) {
      ASSERT_EQ(noise[i], 0) << "sample " << i;
    }
  }
  int heard = 0;
  for (int16_t s : noise) heard += s != 0;
  EXPECT_GT(heard, 3 * 3500);
}

// The simulator's output is pinned bit for bit: a 16-line card with every kind
// of source (steady tones whose phase repeats from block to block and ones
// whose phase does not, tones that clip, noise, ringing with its audio, DTMF,
// caller-ID, speech-like samples) is rendered for 6 s and its newer-family
// blocks (16, 8 and 4 lines) and USB blocks hashed. A faster renderer or
// encoder must leave the hash as it is.
TEST(ScenarioRender, BlocksAreBitForBitWhatTheyWere) {
  std::string text = "seed = 5\n[[card]]\nbus = 'pci'\nfamily = 'newer'\nlines = 16\n";
  const char* events[16] = {
      "{at_ms = 0, kind = 'noise', level_dbm0 = -45}, {at_ms = 500, kind = 'tone', frequency = 1200, level_dbm0 = -20}",
      "{at_ms = 1000, kind = 'ring', on_ms = 1000, off_ms = 1500, count = 3}",
      "{at_ms = 13, kind = 'tone', frequency = 440, level_dbm0 = -10}, {at_ms = 20, kind = 'tone', frequency = 350, level_dbm0 = -10}",
      "{at_ms = 0, kind = 'tone', frequency = 1000, level_dbm0 = 0}, {at_ms = 0, kind = 'tone', frequency = 1000, level_dbm0 = 0}",
      "{at_ms = 0, kind = 'noise', level_dbm0 = 0}, {at_ms = 0, kind = 'noise', level_dbm0 = 0}",
      "{at_ms = 300, kind = 'dtmf', digits = '159#*0AD', on_ms = 70, off_ms = 50, level_dbm0 = -5, twist_db = 2}",
      "{at_ms = 200, kind = 'cid_fsk', standard = 'v23', format = 'multiple', number = '0123456789', name = 'ALICE'}",
      "{at_ms = 700, kind = 'cid_fsk', standard = 'bell202', number = '5551234'}",
      "{at_ms = 0, kind = 'tone', frequency = 3900, level_dbm0 = -3, duration_ms = 1003}",
      "{at_ms = 7, kind = 'noise', level_dbm0 = -30, duration_ms = 2222, every_ms = 2500, times = 3}",
      "",
      "{at_ms = 100, kind = 'tone', frequency = 75, level_dbm0 = -20, duration_ms = 4000}",
      "{at_ms = 0, kind = 'dtmf', digits = ['12', '3#', '*0'], every_ms = 1500, times = 3}",
      "{at_ms = 1, kind = 'tone', frequency = 2100, level_dbm0 = 0}, {at_ms = 50, kind = 'noise', level_dbm0 = -20}",
      "{at_ms = 0, kind = 'ring', on_ms = 400, off_ms = 200, count = 8, audio_dbm0 = 0}",
      "{at_ms = 900, kind = 'tone', frequency = 1633, level_dbm0 = -8, duration_ms = 777}",
  };
  for (int l = 0; l < 16; ++l) {
    text += "[[card.line]]\nindex = " + std::to_string(l) + "\nevents = [" + events[l] + "]\n";
  }
  sim::Scenario sc;
  ASSERT_EQ(Load(text, &sc), "");
  sim::LineRenderer r[16];
  for (int l = 0; l < 16; ++l) r[l].Bind(&sc.cards[0].line[l]);
  uint64_t h = 1469598103934665603ull;  // FNV-1a over every byte made
  const auto mix = [&h](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  sim::LineSamples samples[16];
  uint8_t readings[5][16];
  for (int j = 0; j < 5; ++j)
    for (int p = 0; p < 16; ++p) readings[j][p] = static_cast<uint8_t>(17 * j + 3 * p + 1);
  std::vector<uint8_t> block(sim::NewerBlockBytes(16));
  int nonzero = 0, clipped = 0;
  for (uint64_t b = 0; b < 300; ++b) {
    for (int l = 0; l < 16; ++l) r[l].Render(b, samples[l]);
    for (const auto& line : samples)
      for (int16_t s : line) {
        nonzero += s != 0;
        clipped += s == 32767 || s == -32768;
      }
    for (int lines : {16, 8, 4}) {
      sim::EncodeNewerBlock(lines, samples, readings, b % 7 == 3, block.data());
      mix(block.data(), sim::NewerBlockBytes(lines));
    }
    sim::EncodeUsbBlock(16, samples, block.data());
    mix(block.data(), sim::UsbBlockBytes(16));
  }
  EXPECT_GT(nonzero, 300 * 160 * 7) << "the scenario makes sound on most lines";
  EXPECT_GT(clipped, 1000) << "and clips on some";
  EXPECT_EQ(h, 0xf6ee43032ee02413ull) << std::hex << "hash of the blocks: 0x" << h;
}

// Saturate16 rounds halves away from zero and clips as its first form did
// (early returns), transcribed here, at the edges and over a sweep of sums.
TEST(ScenarioRender, SaturationRoundsAndClipsAsBefore) {
  const auto before = [](double x) -> int16_t {
    if (!(x > -32768.0)) return -32768;
    if (x >= 32767.0) return 32767;
    return static_cast<int16_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
  };
  std::vector<double> xs = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e300, -1e300, 0.0, -0.0,
                            0.49999999999999994, -0.49999999999999994, 0.5, -0.5, 1.5, -1.5, 2.5,
                            -2.5, 32766.5, 32767.0, 32767.5, 32768.0, -32767.5, -32768.0, -32768.5,
                            -32769.0, 65535.0, -65536.0};
  for (size_t i = 0, n = xs.size(); i < n; ++i) {
    xs.push_back(std::nextafter(xs[i], HUGE_VAL));
    xs.push_back(std::nextafter(xs[i], -HUGE_VAL));
  }
  for (double x = -40000.0; x <= 40000.0; x += 0.125) xs.push_back(x);
  for (double x : xs) {
    ASSERT_EQ(sg::Saturate16(x), before(x)) << "x = " << x;
    ASSERT_EQ(sg::Saturate16(static_cast<float>(x)), before(static_cast<float>(x))) << "float x = " << x;
  }
  // The block form, from an odd start and over a length that leaves a tail.
  std::vector<float> fs(xs.begin(), xs.end());
  std::vector<int16_t> got(fs.size());
  sg::Saturate16Block(fs.data() + 1, got.data() + 1, fs.size() - 4);
  for (size_t i = 1; i + 3 < fs.size(); ++i) {
    ASSERT_EQ(got[i], before(fs[i])) << "block, float x = " << fs[i];
  }
}

}  // namespace
