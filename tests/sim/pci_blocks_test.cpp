// PCI simulator: identification and block formats, checked byte by byte
// against the layouts of our card documentation.
#include <spandsp.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "sim_bridge.h"
#include "tests/support/wait_for.h"

namespace {

using simtest::BlockScale;
using simtest::PeakOf;
using simtest::PerTick;

// Line i: DC (3i + 2) V, odd lines reversed; a 2000 Hz tone from time 0 at
// -3 - i dBm0, so sample m of line i is 0, +P_i, 0, -P_i for m mod 4 = 0..3.
double LineVolts(int i) { return (i % 2 ? -1.0 : 1.0) * (3 * i + 2); }
double LinePeak(int i) { return PeakOf(-3.0 - i); }
double Expected(int line, int n) {
  const int r = n % 4;
  return r == 1 ? LinePeak(line) : r == 3 ? -LinePeak(line) : 0.0;
}

std::string CardScenario(const std::string& family, int lines, int id_byte, bool tones = true) {
  std::string s = "speed = 1.0\n[[card]]\nbus = \"pci\"\nfamily = \"" + family +
                  "\"\nlines = " + std::to_string(lines) + "\n";
  if (id_byte >= 0) s += "id_byte = " + std::to_string(id_byte) + "\n";
  for (int i = 0; i < lines; ++i) {
    s += "[[card.line]]\nindex = " + std::to_string(i) + "\nvolts = " +
         std::to_string(3 * i + 2) + "\npolarity = \"" + (i % 2 ? "reversed" : "normal") + "\"\n";
    if (tones)
      s += "[[card.line.event]]\nat_ms = 0\nkind = \"tone\"\nfrequency = 2000\nlevel_dbm0 = " +
           std::to_string(-3 - i) + "\n";
  }
  return s;
}

// What the routine saw during its last call.
std::mutex g_mu;
std::vector<uint8_t> g_block;
std::vector<uint8_t> g_words;
std::atomic<int> g_calls{0};
simtest::Pci* g_pci = nullptr;
int g_lines = 0;

void NewerRoutine() {
  const uint32_t len = g_lines == 16 ? 5200 : 325 * g_lines + 8;
  std::vector<uint8_t> b(len, 0xEE);
  g_pci->Access(0, 18, g_pci->Base(0), b.data(), len);
  std::lock_guard<std::mutex> lock(g_mu);
  g_block = std::move(b);
  ++g_calls;
}

// Reads an older block the way the driver does: pieces of the A-law area
// interleaved with the ADC words.
void OlderRoutine() {
  const uint32_t base = g_pci->Base(0);
  std::vector<uint8_t> area(2560, 0xEE), words(64, 0xEE);
  g_pci->WriteIo(0, base + 1, 0);
  const int pieces = g_lines == 16 ? 16 : 8;
  for (int i = 0; i < pieces; ++i) {
    g_pci->Access(0, 26, 0, area.data() + 160 * i, 160);
    g_pci->Access(0, 18, base, words.data() + 4 * i, 4);
  }
  if (pieces == 8) g_pci->Access(0, 26, 0, area.data() + 1280, 1280);
  std::lock_guard<std::mutex> lock(g_mu);
  g_block = std::move(area);
  g_words = std::move(words);
  ++g_calls;
}

struct NewerCase {
  int lines;
  std::vector<int> word_order;  // line of word w in a sample group
  const int* wiring;            // converter position -> line, nullptr: direct
};

void PrintTo(const NewerCase& c, std::ostream* os) { *os << "newer " << c.lines << " lines"; }

class NewerBlock : public ::testing::TestWithParam<NewerCase> {};

TEST_P(NewerBlock, SamplesReadingsAndFramingLandWhereTheLayoutSays) {
  const NewerCase& c = GetParam();
  simtest::Pci pci;
  pci.Start(CardScenario("newer", c.lines, -1));
  g_pci = &pci;
  g_lines = c.lines;
  g_calls = 0;
  ASSERT_NE(pci.Open(0, 1, 1), -1);
  ASSERT_EQ(pci.Open(1, 1, 1), -1);
  pci.SetA15(0, 0x40);
  pci.SetRoutine(0, NewerRoutine);
  ASSERT_TRUE(testsupport::WaitFor([] { return g_calls >= 2; }, 5000, 1));
  pci.SetRoutine(0, nullptr);
  std::vector<uint8_t> b;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    b = g_block;
  }
  const int n_lines = c.lines;
  auto word = [&](size_t off) { return static_cast<int16_t>(b[off] | (b[off + 1] << 8)); };
  auto reading_line = [&](int p) { return c.wiring ? c.wiring[p] : p; };
  if (n_lines != 16) {
    ASSERT_EQ(b.size(), static_cast<size_t>(325 * n_lines + 8));
    for (int n = 0; n < 160; ++n)
      for (int w = 0; w < n_lines; ++w)
        ASSERT_NEAR(word(2 * (n_lines * n + w)), Expected(c.word_order[w], n), 1.0)
            << "lines " << n_lines << " sample " << n << " word " << w;
    for (int j = 0; j < 5; ++j)
      for (int p = 0; p < n_lines; ++p)
        EXPECT_EQ(b[320 * n_lines + j * n_lines + p], BlockScale(LineVolts(reading_line(p))))
            << "reading group " << j << " position " << p;
    EXPECT_EQ(b[325 * n_lines], 0x55);
    EXPECT_EQ(b[325 * n_lines + 1], 0xAA);
  } else {
    ASSERT_EQ(b.size(), 5200u);
    for (int j = 0; j < 5; ++j) {
      for (int m = 0; m < 32; ++m)
        for (int w = 0; w < 16; ++w)
          ASSERT_NEAR(word(1040 * j + 32 * m + 2 * w), Expected(c.word_order[w], 32 * j + m), 1.0)
              << "chunk " << j << " group " << m << " word " << w;
      for (int p = 0; p < 16; ++p) {
        int expect = BlockScale(LineVolts(reading_line(p)));
        if (p == 0) expect &= 0xFE;  // framing: bit 0 of status byte 0 clear ...
        if (p == 1) expect |= 0x01;  // ... and of status byte 1 set
        EXPECT_EQ(b[1040 * j + 1024 + p], expect) << "chunk " << j << " status byte " << p;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NewerBlock,
    ::testing::Values(NewerCase{4, {1, 3, 0, 2}, nullptr},
                      NewerCase{8, {1, 3, 5, 7, 0, 2, 4, 6}, simtest::kWiring8},
                      NewerCase{16, {1, 5, 9, 13, 3, 7, 11, 15, 0, 4, 8, 12, 2, 6, 10, 14},
                                simtest::kWiring16}),
    [](const auto& p) { return "lines" + std::to_string(p.param.lines); });

struct OlderCase {
  int lines;
  int id_byte;
  const int* wiring;
};

void PrintTo(const OlderCase& c, std::ostream* os) {
  *os << "older " << c.lines << " lines, id byte " << c.id_byte;
}

class OlderBlock : public ::testing::TestWithParam<OlderCase> {};

TEST_P(OlderBlock, AlawAreaAndAdcWordsLandWhereTheLayoutSays) {
  const OlderCase& c = GetParam();
  simtest::Pci pci;
  pci.Start(CardScenario("older", c.lines, c.id_byte));
  g_pci = &pci;
  g_lines = c.lines;
  g_calls = 0;
  ASSERT_NE(pci.Open(0, 1, 1), -1);
  const uint32_t base = pci.Base(0);
  pci.WriteIo(0, base, 0);
  pci.WriteIo(0, base, 7);
  pci.SetRoutine(0, OlderRoutine);
  ASSERT_TRUE(testsupport::WaitFor([] { return g_calls >= 2; }, 5000, 1));
  pci.SetRoutine(0, nullptr);
  std::vector<uint8_t> area, words;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    area = g_block;
    words = g_words;
  }
  for (int n = 0; n < 160; ++n)
    for (int k = 0; k < 16; ++k) {
      const uint8_t code = area[16 * n + k];
      if (k >= c.lines) {
        ASSERT_EQ(code, 0xD5) << "missing line " << k << " sample " << n << " is not silence";
        continue;
      }
      const double want = Expected(k, n);
      ASSERT_NEAR(alaw_to_linear(code), want, 0.04 * std::fabs(want) + 16)
          << "line " << k << " sample " << n << " code " << int(code);
    }
  const int words_read = c.lines == 16 ? 16 : 8;
  for (int p = 0; p < words_read; ++p) {
    const int line = c.wiring ? c.wiring[p] : p;
    const int expect = line < c.lines ? PerTick(LineVolts(line)) : 127;
    EXPECT_EQ(words[4 * p + 3], expect) << "ADC word " << p << " (line " << line << ")";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OlderBlock,
    ::testing::Values(OlderCase{16, 0x24, simtest::kWiring16}, OlderCase{16, 0x82, simtest::kWiring16b},
                      OlderCase{8, 0x23, simtest::kWiring8}, OlderCase{4, 0x25, simtest::kWiring8},
                      OlderCase{16, 0x99, nullptr}),
    [](const auto& p) {
      return "lines" + std::to_string(p.param.lines) + "_id" + std::to_string(p.param.id_byte);
    });

TEST(OlderBlock, FullScaleSamplesHaveTheirG711Codes) {
  // 0 dBm0 at 2000 Hz: samples 0, +22767, 0, -22767 -> A-law 0xD5, 0xA3, 0xD5, 0x23
  simtest::Pci pci;
  pci.Start(
      "[[card]]\nbus='pci'\nfamily='older'\nlines=16\n[[card.line]]\nindex=3\n"
      "events=[{at_ms=0, kind='tone', frequency=2000, level_dbm0=0}]\n");
  g_pci = &pci;
  g_lines = 16;
  g_calls = 0;
  ASSERT_NE(pci.Open(0, 1, 1), -1);
  pci.WriteIo(0, pci.Base(0), 0);
  pci.WriteIo(0, pci.Base(0), 7);
  pci.SetRoutine(0, OlderRoutine);
  ASSERT_TRUE(testsupport::WaitFor([] { return g_calls >= 1; }, 5000, 1));
  pci.SetRoutine(0, nullptr);
  std::lock_guard<std::mutex> lock(g_mu);
  const uint8_t want[4] = {0xD5, 0xA3, 0xD5, 0x23};
  for (int n = 0; n < 8; ++n) EXPECT_EQ(g_block[16 * n + 3], want[n % 4]) << "sample " << n;
}

TEST(PciIdentification, NewerCardsAnswerTheTextOlderCardsLeaveTheBuffer) {
  simtest::Pci pci;
  pci.Start(
      "[[card]]\nbus='pci'\nfamily='newer'\nlines=16\n"
      "[[card]]\nbus='pci'\nfamily='newer'\nlines=8\nid_text='XY-PROTOTYPE'\n"
      "[[card]]\nbus='pci'\nfamily='older'\nlines=8\n");
  for (uint32_t i = 0; i < 3; ++i) ASSERT_NE(pci.Open(i, 1, 1), -1) << i;
  EXPECT_EQ(pci.Open(3, 1, 1), -1);
  const char* want[] = {"CN0116TX4400", "XY-PROTOTYPE", nullptr};
  for (uint32_t i = 0; i < 3; ++i) {
    const uint32_t base = pci.Base(i);
    EXPECT_EQ(base, pci.Base(0) + 0x100 * i);
    pci.SetA15(i, 0x20);
    pci.SetA15(i, 0x00);
    uint8_t buf[32];
    for (int k = 0; k < 32; ++k) buf[k] = static_cast<uint8_t>(k < 16 ? k : 0x77);
    pci.WriteIo(i, base + 0xFA, 18);
    pci.Access(i, 18, base, buf, 32);
    if (want[i]) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), strnlen(reinterpret_cast<char*>(buf), 32)),
                want[i]);
    } else {
      for (int k = 0; k < 32; ++k) EXPECT_EQ(buf[k], k < 16 ? k : 0x77) << "older card wrote byte " << k;
    }
  }
}

TEST(PciIdentification, IdentificationByteComesBitSeriallyAfterARewind) {
  const int ids[] = {0x24, 0x82, 0x99, 0x00};
  std::string s;
  for (int id : ids)
    s += "[[card]]\nbus='pci'\nfamily='older'\nlines=16\nid_byte=" + std::to_string(id) + "\n";
  simtest::Pci pci;
  pci.Start(s);
  for (uint32_t i = 0; i < 4; ++i) {
    ASSERT_NE(pci.Open(i, 1, 1), -1);
    const uint32_t base = pci.Base(i);
    for (int round = 0; round < 2; ++round) {  // a second rewind gives the same byte again
      uint8_t bits[8];
      pci.WriteIo(i, base + 1, 0);
      pci.Access(i, 18, base + 0x80, bits, 8);
      int id = 0;
      for (int k = 0; k < 8; ++k) id |= (bits[k] & 1) << k;
      EXPECT_EQ(id, ids[i]) << "card " << i << " round " << round;
    }
  }
}

TEST(PciReadings, AdcWordsOutsideTheInterruptShowTheLineAtThatMoment) {
  // The dual-reading timer reads 10 ms after the interrupt: it must see the
  // line as it is then, not as it was at the block.
  simtest::Pci pci;
  pci.Start(
      "[[card]]\nbus='pci'\nfamily='older'\nlines=16\nid_byte=0x24\n[[card.line]]\nindex=2\n"
      "events=[{at_ms=300, kind='off_hook', volts=8}]\n");
  ASSERT_NE(pci.Open(0, 1, 1), -1);
  const uint32_t base = pci.Base(0);
  auto line2 = [&] {  // line 2 sits at converter position 4 on this board
    uint8_t w[4 * 16];
    pci.WriteIo(0, base + 1, 0);
    for (int k = 0; k < 16; ++k) pci.Access(0, 18, base, w + 4 * k, 4);
    return static_cast<int>(w[4 * 4 + 3]);
  };
  EXPECT_EQ(line2(), PerTick(48));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(line2(), PerTick(8));
}

TEST(PciFaults, BadlyFramedBlocksComeAtTheirTimes) {
  for (int lines : {4, 16}) {
    simtest::Pci pci;
    pci.Start("speed = 4.0\n[[card]]\nbus='pci'\nfamily='newer'\nlines=" + std::to_string(lines) +
              "\n[[card.fault]]\nkind='bad_frame'\nat_ms=400\ncount=3\nevery_ms=200\n");
    static std::atomic<int> bad, good;
    static uint32_t len;
    bad = good = 0;
    len = lines == 16 ? 5200 : 1308;
    g_pci = &pci;
    ASSERT_NE(pci.Open(0, 1, 1), -1);
    pci.SetA15(0, 0x40);
    pci.SetRoutine(0, [] {
      std::vector<uint8_t> b(len);
      g_pci->Access(0, 18, g_pci->Base(0), b.data(), len);
      bool ok = true;
      if (len == 5200) {
        for (int j = 0; j < 5; ++j) ok = ok && !(b[1040 * j + 1024] & 1) && (b[1040 * j + 1025] & 1);
      } else {
        ok = b[1300] == 0x55 && b[1301] == 0xAA;
      }
      ++(ok ? good : bad);
    });
    // 2 s of scenario time at speed 4
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pci.SetRoutine(0, nullptr);
    EXPECT_EQ(bad.load(), 3) << lines << " lines";
    EXPECT_GT(good.load(), 50) << lines << " lines";
  }
}

}  // namespace
