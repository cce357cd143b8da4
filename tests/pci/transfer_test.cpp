// Block transfer of both PCI card families, against the bridge double with
// blocks laid out by hand from the card formats.
#include <string>
#include <vector>

#include "pci/pci_fixture.h"

namespace pcitest {
namespace {

using cardcore::g_driver;

constexpr int16_t kUntouched = 0x7777;

// A distinct sample for every (line, n), both signs.
int16_t SampleOf(uint32_t line, uint32_t n) { return static_cast<int16_t>(300 * line + n - 2400); }
// A distinct reading for every (line, j).
uint8_t ReadingOf(uint32_t line, uint32_t j, uint32_t block) {
  return static_cast<uint8_t>(16 * line + 3 * j + 50 * block);
}

void PutWord(std::vector<uint8_t>& b, size_t at, int16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
}

// Newer family, 4 or 8 lines: 160 sample groups in the card's word order,
// five reading groups in line order, then the 8-byte trailer.
std::vector<uint8_t> NewerBlock(uint32_t lines, uint32_t block, uint8_t mark0 = 0x55, uint8_t mark1 = 0xAA) {
  static const uint32_t kOrder4[] = {1, 3, 0, 2};
  static const uint32_t kOrder8[] = {1, 3, 5, 7, 0, 2, 4, 6};
  const uint32_t* order = lines == 4 ? kOrder4 : kOrder8;
  std::vector<uint8_t> b(325 * lines + 8, 0);
  for (uint32_t n = 0; n < 160; ++n) {
    for (uint32_t w = 0; w < lines; ++w) PutWord(b, 2 * (lines * n + w), SampleOf(order[w], n));
  }
  for (uint32_t j = 0; j < 5; ++j) {
    for (uint32_t i = 0; i < lines; ++i) b[320 * lines + j * lines + i] = ReadingOf(i, j, block);
  }
  b[325 * lines] = mark0;
  b[325 * lines + 1] = mark1;
  for (uint32_t t = 2; t < 8; ++t) b[325 * lines + t] = 0xE0 + t;  // not examined
  return b;
}

// Newer family, 16 lines: five chunks of 32 groups (word order 1, 5, 9, 13,
// 3, ...) and 16 status bytes. status[j][i] is status byte i of chunk j.
std::vector<uint8_t> NewerBlock16(const uint8_t status[5][16]) {
  static const uint32_t kOrder16[] = {1, 5, 9, 13, 3, 7, 11, 15, 0, 4, 8, 12, 2, 6, 10, 14};
  std::vector<uint8_t> b(5200, 0);
  for (uint32_t j = 0; j < 5; ++j) {
    const size_t chunk = 1040 * j;
    for (uint32_t m = 0; m < 32; ++m) {
      for (uint32_t w = 0; w < 16; ++w) PutWord(b, chunk + 2 * (16 * m + w), SampleOf(kOrder16[w], 32 * j + m));
    }
    for (uint32_t i = 0; i < 16; ++i) b[chunk + 1024 + i] = status[j][i];
  }
  return b;
}

// Good status bytes: the readings, with bit 0 of byte 0 clear and of byte 1 set.
void GoodStatus(uint8_t status[5][16], uint32_t block) {
  for (uint32_t j = 0; j < 5; ++j) {
    for (uint32_t i = 0; i < 16; ++i) status[j][i] = ReadingOf(i, j, block);
    status[j][0] = static_cast<uint8_t>(status[j][0] & 0xFE);
    status[j][1] = static_cast<uint8_t>(status[j][1] | 0x01);
  }
}

class TransferTest : public PciTest {
 protected:
  void SetUp() override {
    PciTest::SetUp();
    PrepareAlawTable();
    bridge().Install(1);
    g_driver.USED_card = 1;
    for (auto& slot : g_driver.card_table[0].input_frames) {
      for (int16_t& s : slot) s = kUntouched;
    }
  }
  const cardcore::CardRecord& card() { return g_driver.card_table[0]; }
};

TEST_F(TransferTest, FourLineNewerBlockStartsWithSampleZeroOfLines1302) {
  PlaceCard(0, 4, 0x61);
  std::vector<uint8_t> block(1308, 0);
  const int16_t first[4] = {-1234, 5678, -32768, 32767};
  for (int w = 0; w < 4; ++w) PutWord(block, 2 * w, first[w]);
  block[1300] = 0x55;
  block[1301] = 0xAA;
  bridge().Card(0).blocks.push_back(block);
  cardcore::kCardInterrupt[0]();
  EXPECT_EQ(card().input_frames[1][0], first[0]);
  EXPECT_EQ(card().input_frames[3][0], first[1]);
  EXPECT_EQ(card().input_frames[0][0], first[2]);
  EXPECT_EQ(card().input_frames[2][0], first[3]);
  EXPECT_EQ(card().input_frames[0][1], 0);
  EXPECT_EQ(card().block_error.load(), 0);
}

TEST_F(TransferTest, NewerBlockReadsItsLengthAndFillsOnlyItsLines) {
  struct Case {
    uint32_t lines;
    uint8_t type;
    uint32_t length;
  };
  for (const Case& c : {Case{4, 0x61, 1308}, Case{8, 0x62, 2608}, Case{16, 0x63, 5200}}) {
    SCOPED_TRACE(::testing::Message() << c.lines << " lines");
    SetUp();
    PlaceCard(0, static_cast<uint8_t>(c.lines), c.type);
    uint8_t status[5][16];
    GoodStatus(status, 0);
    bridge().Card(0).blocks.push_back(c.lines == 16 ? NewerBlock16(status) : NewerBlock(c.lines, 0));
    cardcore::kCardInterrupt[0]();

    EXPECT_EQ(bridge().Calls(), (std::vector<PciCall>{Read(0, 18, 0x1000, c.length), CallOut("DataProcCard", 0)}));
    for (uint32_t line = 0; line < 16; ++line) {
      for (uint32_t n = 0; n < 256; ++n) {
        const int16_t want = line < c.lines && n < 160 ? SampleOf(line, n) : kUntouched;
        ASSERT_EQ(card().input_frames[line][n], want) << "line " << line << " sample " << n;
      }
    }
    for (uint32_t line = 0; line < c.lines; ++line) {
      for (uint32_t j = 0; j < 5; ++j) {
        EXPECT_EQ(card().adc_staging[line][j], c.lines == 16 ? status[j][line] : ReadingOf(line, j, 0))
            << "line " << line << " reading " << j;
      }
    }
    EXPECT_EQ(card().block_error.load(), 0);
    EXPECT_EQ(card().block_count.load(), 1u);
    EXPECT_EQ(g_driver.intcnt.load(), 1u);
  }
}

TEST_F(TransferTest, TrailerDecidesFramingOfFourAndEightLineBlocks) {
  struct Case {
    uint32_t lines;
    uint8_t mark0, mark1;
    uint8_t error;
  };
  const Case cases[] = {{4, 0x55, 0xAA, 0}, {4, 0x55, 0xAB, 1}, {4, 0x54, 0xAA, 1},
                        {8, 0x55, 0xAA, 0}, {8, 0x55, 0xAB, 1}, {8, 0xAA, 0x55, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.lines << " lines, trailer " << std::hex << int(c.mark0) << " "
                                      << int(c.mark1));
    SetUp();
    PlaceCard(0, static_cast<uint8_t>(c.lines), c.lines == 4 ? 0x61 : 0x62);
    bridge().Card(0).blocks.push_back(NewerBlock(c.lines, 0, c.mark0, c.mark1));
    cardcore::kCardInterrupt[0]();
    EXPECT_EQ(card().block_error.load(), c.error);
    EXPECT_EQ(card().block_trailer[0], c.mark0);
    EXPECT_EQ(card().block_trailer[1], c.mark1);
    // A badly framed block is processed all the same.
    EXPECT_EQ(card().input_frames[c.lines - 1][159], SampleOf(c.lines - 1, 159));
    EXPECT_EQ(card().adc_staging[c.lines - 1][4], ReadingOf(c.lines - 1, 4, 0));
    EXPECT_EQ(bridge().CountCallOuts("DataProcCard", 0), 1u);
  }
  // The flag stays set through later good blocks until the watchdog clears it.
  bridge().Card(0).blocks.push_back(NewerBlock(8, 1));
  cardcore::kCardInterrupt[0]();
  EXPECT_EQ(card().block_error.load(), 1);
}

TEST_F(TransferTest, SixteenLineFramingIsCheckedInEveryChunk) {
  struct Case {
    int chunk;      // -1: none changed
    int byte;       // status byte changed
    uint8_t value;  // its new value
    uint8_t error;
    uint8_t flag0, flag1;
  };
  const Case cases[] = {
      {-1, 0, 0, 0, 0, 1},    {0, 0, 0x01, 1, 1, 1}, {4, 0, 0x81, 1, 1, 1}, {2, 1, 0x00, 1, 0, 0},
      {4, 1, 0xFE, 1, 0, 0},  {3, 0, 0xFE, 0, 0, 1}, {1, 1, 0xFF, 0, 0, 1}, {0, 2, 0x01, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "chunk " << c.chunk << " status byte " << c.byte << " = 0x" << std::hex
                                      << int(c.value));
    SetUp();
    PlaceCard(0, 16, 0x63);
    uint8_t status[5][16];
    GoodStatus(status, 0);
    if (c.chunk >= 0) status[c.chunk][c.byte] = c.value;
    bridge().Card(0).blocks.push_back(NewerBlock16(status));
    cardcore::kCardInterrupt[0]();
    EXPECT_EQ(card().block_error.load(), c.error);
    EXPECT_EQ(card().sync_flags[0], c.flag0);
    EXPECT_EQ(card().sync_flags[1], c.flag1);
    for (uint32_t j = 0; j < 5; ++j) {
      for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(card().status_bytes[16 * j + i], status[j][i]);
    }
    EXPECT_EQ(card().input_frames[14][159], SampleOf(14, 159));
  }
}

TEST_F(TransferTest, ReadingsFillOneGroupPerBlockAndEveryThirdBlockIsMeasured) {
  for (uint32_t lines : {4u, 16u}) {
    SCOPED_TRACE(::testing::Message() << lines << " lines");
    SetUp();
    PlaceCard(0, static_cast<uint8_t>(lines), lines == 4 ? 0x61 : 0x63);
    std::vector<PciCall> expected;
    for (uint32_t block = 0; block < 6; ++block) {
      uint8_t status[5][16];
      GoodStatus(status, block);
      bridge().Card(0).blocks.push_back(lines == 16 ? NewerBlock16(status) : NewerBlock(lines, block));
      cardcore::kCardInterrupt[0]();
      EXPECT_EQ(card().adc_group, (block + 1) % 3) << "after block " << block;
      const uint32_t g = block % 3;
      for (uint32_t i = 0; i < lines; ++i) {
        for (uint32_t j = 0; j < 5; ++j) {
          ASSERT_EQ(card().adc_staging[i][5 * g + j], lines == 16 ? status[j][i] : ReadingOf(i, j, block))
              << "block " << block << " line " << i << " reading " << j;
        }
      }
      expected.push_back(Read(0, 18, 0x1000, lines == 16 ? 5200 : 1308));
      if (block % 3 == 2) expected.push_back(CallOut("MeasurePciBlock", 0));
      expected.push_back(CallOut("DataProcCard", 0));
    }
    EXPECT_EQ(bridge().Calls(), expected);
    EXPECT_EQ(card().adc_staging[lines - 1][15], 0) << "byte 15 is never staged";
  }
}

TEST_F(TransferTest, OlderBlockIsReadPieceByPieceAndExpandsIntoAllSixteenSlots) {
  struct Case {
    uint8_t lines;
    uint8_t type;
  };
  for (const Case& c : {Case{4, 0x25}, Case{8, 0x23}, Case{16, 0x24}, Case{12, 0xFF}}) {
    SCOPED_TRACE(::testing::Message() << int(c.lines) << " lines, type 0x" << std::hex << int(c.type));
    SetUp();
    PlaceCard(0, c.lines, c.type);
    FakeCard& fake = bridge().Card(0);
    for (uint32_t i = 0; i < 2560; ++i) fake.samples[i] = static_cast<uint8_t>(i * 7 + i / 16);
    fake.samples[16 * 10 + 2] = 0xD5;
    fake.samples[16 * 11 + 3] = 0x55;
    for (uint32_t k = 0; k < 16; ++k) {
      for (uint32_t b = 0; b < 4; ++b) fake.adc[k][b] = static_cast<uint8_t>(0x10 * k + b);
    }
    cardcore::kCardInterrupt[0]();

    const uint32_t pieces = c.lines == 4 || c.lines == 8 ? 8 : 16;
    std::vector<PciCall> expected = {Write(0, 0x1001, 0)};
    for (uint32_t i = 0; i < pieces; ++i) {
      expected.push_back(Read(0, 26, 0, 160));
      expected.push_back(Read(0, 18, 0x1000, 4));
    }
    if (pieces == 8) expected.push_back(Read(0, 26, 0, 1280));
    expected.push_back(CallOut("SuperviseTickSingle", 0));
    expected.push_back(CallOut("DataProcCard", 0));
    EXPECT_EQ(bridge().Calls(), expected);

    for (uint32_t k = 0; k < 16; ++k) {
      for (uint32_t n = 0; n < 160; ++n) {
        ASSERT_EQ(card().input_frames[k][n], ReferenceAlaw(fake.samples[16 * n + k])) << "slot " << k << " n " << n;
      }
      EXPECT_EQ(card().input_frames[k][160], kUntouched);
    }
    EXPECT_EQ(card().input_frames[2][10], 8);
    EXPECT_EQ(card().input_frames[3][11], -8);
    for (uint32_t k = 0; k < 16; ++k) {
      const uint32_t source = pieces == 8 ? k % 8 : k;
      EXPECT_EQ(card().adc_words[4 * k + 3], 0x10 * source + 3) << "word " << k;
    }
    EXPECT_EQ(card().block_count.load(), 1u);
  }
}

TEST_F(TransferTest, NewerCardWithAnOddLineCountStaysInsideItsTables) {
  // Only a 4-, 8- or 16-line text gives a newer type, but the transfer must
  // survive any count it is handed.
  for (uint32_t lines : {0u, 1u, 5u, 17u, 100u, 101u, 255u}) {
    SCOPED_TRACE(::testing::Message() << lines << " lines");
    SetUp();
    PlaceCard(0, static_cast<uint8_t>(lines), 0x6F);
    bridge().Card(0).blocks.push_back(std::vector<uint8_t>(32768, 0x55));
    cardcore::kCardInterrupt[0]();
    const std::vector<PciCall> calls = bridge().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], Read(0, 18, 0x1000, cardcore::NewerBlockLength(lines)));
    EXPECT_LE(cardcore::NewerBlockLength(lines), 32768u);
    EXPECT_EQ(card().input_frames[0][0], kUntouched) << "nothing is unpacked";
    EXPECT_EQ(card().block_count.load(), 1u);
  }
}

}  // namespace
}  // namespace pcitest
