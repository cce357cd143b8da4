// The reader's pass over the cards: unit counts, block layouts, the 1/2-line
// rule, failed reads and the countdown step (also raced by its other writer).
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "core/line/line.h"
#include "core/session/session.h"
#include "core/usb/usb.h"
#include "usb_test_util.h"

namespace {

using cardcore::g_driver;
using usbtest::UsbDouble;

class UsbPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usbtest::ResetUsbState();
    UsbDouble::Install(16);
  }
  void TearDown() override { UsbDouble::Uninstall(); }

  static void Lines(uint32_t card, uint8_t n) {
    g_driver.card_table[card].channel_count.store(n);
    g_driver.card_table[card].usb_identified.store(1);
  }
  static int16_t Sample(uint32_t card, int line, int n) { return g_driver.card_table[card].input_frames[line][n]; }
};

TEST_F(UsbPollTest, ReadsOnlyWhenAWholeBlockIsBuffered) {
  struct Case {
    uint8_t lines;
    uint32_t units;
  };
  const Case cases[] = {{1, 10}, {2, 10}, {4, 20}, {8, 40}, {16, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE("lines " + std::to_string(c.lines));
    usbtest::ResetUsbState();
    UsbDouble::Install(1);
    g_driver.USED_card = 1;
    Lines(0, c.lines);

    UsbDouble::Upload(0, std::vector<uint8_t>((c.units - 1) * 64, 7));
    cardcore::PollUsbDevices();
    UsbDouble::SetQueryUnits(0, -5);  // an error report
    cardcore::PollUsbDevices();
    EXPECT_TRUE(UsbDouble::CallsStartingWith("ReadData").empty());
    EXPECT_TRUE(UsbDouble::CallsStartingWith("DataProcCard").empty());

    UsbDouble::SetQueryUnits(0, INT32_MIN);
    UsbDouble::Upload(0, std::vector<uint8_t>(64, 7));
    cardcore::PollUsbDevices();
    const std::string bytes = std::to_string(c.units * 64);
    EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("ReadData")), "ReadData(0," + bytes + ")->" + bytes + "\n");
    EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("DataProcCard")), "DataProcCard(0)\n");
  }
}

TEST_F(UsbPollTest, FourLineCardWith19UnitsReadsNothingAnd20Read1280Bytes) {
  g_driver.USED_card = 1;
  Lines(0, 4);
  UsbDouble::Upload(0, std::vector<uint8_t>(19 * 64, 1));
  cardcore::PollUsbDevices();
  EXPECT_TRUE(UsbDouble::CallsStartingWith("ReadData").empty());
  UsbDouble::Upload(0, std::vector<uint8_t>(64 + 100, 2));
  cardcore::PollUsbDevices();
  EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("ReadData")), "ReadData(0,1280)->1280\n");
}

TEST_F(UsbPollTest, CardsWithoutLinesAreNotRead) {
  // Card 0 never identified, card 1 of an unknown line count, card 2 with 4 lines.
  g_driver.USED_card = 3;
  cardcore::kUsbInterruptRoutine[1](std::vector<uint8_t>{'C', 0, '9', 0, '1', '2', 0, 0}.data());
  Lines(2, 4);
  for (uint32_t k = 0; k < 3; ++k) UsbDouble::Upload(k, std::vector<uint8_t>(2560, 1));
  cardcore::PollUsbDevices();
  EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("ReadData")), "ReadData(2,1280)->1280\n");
  EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("DataProcCard")), "DataProcCard(2)\n");
}

// Blocks built from the layout table: the word (or code) of line L in group n.
std::vector<uint8_t> BuildBlock(uint8_t lines, int16_t (*value)(int line, int n)) {
  static const int order4[4] = {3, 1, 2, 0};
  static const int order8[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  std::vector<uint8_t> b;
  for (int n = 0; n < 160; ++n) {
    switch (lines) {
      case 1:  // big-endian line 0, two bytes not read
        b.push_back(uint8_t(value(0, n) >> 8)), b.push_back(uint8_t(value(0, n))), b.push_back(0x5A),
            b.push_back(0xA5);
        break;
      case 2:
        for (int i = 0; i < 2; ++i) b.push_back(uint8_t(value(i, n) >> 8)), b.push_back(uint8_t(value(i, n)));
        break;
      case 4:
        for (int l : order4) b.push_back(uint8_t(value(l, n))), b.push_back(uint8_t(value(l, n) >> 8));
        break;
      case 8:
        for (int l : order8) b.push_back(uint8_t(value(l, n))), b.push_back(uint8_t(value(l, n) >> 8));
        break;
    }
  }
  return b;
}

int16_t Pattern(int line, int n) { return static_cast<int16_t>((line + 1) * 1111 - n * 197 - (n & 1) * 20000); }

TEST_F(UsbPollTest, LinearLayoutsPutEachWordIntoItsLinesFrame) {
  for (uint8_t lines : {1, 2, 4, 8}) {
    SCOPED_TRACE("lines " + std::to_string(lines));
    usbtest::ResetUsbState();
    UsbDouble::Install(1);
    g_driver.USED_card = 1;
    Lines(0, lines);
    const auto block = BuildBlock(lines, &Pattern);
    ASSERT_EQ(block.size(), lines == 1 || lines == 2 ? 640u : lines == 4 ? 1280u : 2560u);
    UsbDouble::Upload(0, block);
    cardcore::PollUsbDevices();
    for (int l = 0; l < 16; ++l)
      for (int n = 0; n < 160; ++n) {
        const int16_t want = l < lines ? Pattern(l, n) : 0;
        ASSERT_EQ(Sample(0, l, n), want) << "line " << l << " sample " << n;
      }
  }
}

TEST_F(UsbPollTest, TwoLineCardLineOneIsBigEndianAtBytes4nPlus2) {
  g_driver.USED_card = 1;
  Lines(0, 2);
  std::vector<uint8_t> block(640, 0);
  block[2] = 0x12, block[3] = 0x34;                   // sample 0 of line 1
  block[4 * 7 + 2] = 0xFE, block[4 * 7 + 3] = 0xDC;   // sample 7 of line 1
  block[0] = 0x80, block[1] = 0x01;                   // sample 0 of line 0
  UsbDouble::Upload(0, block);
  cardcore::PollUsbDevices();
  EXPECT_EQ(Sample(0, 1, 0), 0x1234);
  EXPECT_EQ(Sample(0, 1, 7), static_cast<int16_t>(0xFEDC));
  EXPECT_EQ(Sample(0, 0, 0), static_cast<int16_t>(0x8001));
  EXPECT_EQ(Sample(0, 0, 7), 0);
}

TEST_F(UsbPollTest, SixteenLineAlawGroupMapsBytesToLines) {
  g_driver.USED_card = 1;
  Lines(0, 16);
  std::vector<uint8_t> block(2560, 0x55);
  block[0] = 0xD5;  // byte 0 of group 0 belongs to line 13
  // Group 1: byte j carries code j * 16 + 3, so each line gets a distinct value.
  for (int j = 0; j < 16; ++j) block[16 + j] = uint8_t(j * 16 + 3);
  UsbDouble::Upload(0, block);
  cardcore::PollUsbDevices();
  for (int l = 0; l < 16; ++l) EXPECT_EQ(Sample(0, l, 0), l == 13 ? 8 : -8) << "line " << l;
  const int line_of_byte[16] = {13, 12, 15, 14, 5, 4, 7, 6, 10, 11, 8, 9, 1, 0, 3, 2};
  for (int j = 0; j < 16; ++j)
    EXPECT_EQ(Sample(0, line_of_byte[j], 1), usbtest::ReferenceAlaw(uint8_t(j * 16 + 3))) << "byte " << j;
  EXPECT_EQ(Sample(0, 4, 159), -8);
}

TEST_F(UsbPollTest, OneAndTwoLineBlocksAreDecodedOnlyForASingleCard) {
  for (uint8_t lines : {1, 2}) {
    SCOPED_TRACE("lines " + std::to_string(lines));
    usbtest::ResetUsbState();
    UsbDouble::Install(2);
    g_driver.USED_card = 2;
    Lines(0, lines);
    Lines(1, 4);
    g_driver.card_table[0].input_frames[0][0] = 4321;  // what the frames held before
    UsbDouble::Upload(0, BuildBlock(lines, &Pattern));
    cardcore::PollUsbDevices();
    EXPECT_EQ(Sample(0, 0, 0), 4321);
    EXPECT_EQ(Sample(0, 0, 1), 0);
    EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("ReadData")), "ReadData(0,640)->640\n");
    EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("DataProcCard")), "DataProcCard(0)\n");
  }
}

TEST_F(UsbPollTest, FailedOrShortReadsWaitForTheRestOfTheBlock) {
  struct Case {
    const char* name;
    uint8_t lines;
    int result;
    uint32_t delivered;  // bytes the faulty read hands over
  };
  const Case cases[] = {
      {"failed read", 4, 0, 0},
      {"failed read that claims bytes", 4, 0, 1280},
      {"nothing delivered", 8, 1, 0},
      {"short read", 8, 1, 100},
      {"short A-law read", 16, 1, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::ResetUsbState();
    UsbDouble::Install(1);
    g_driver.USED_card = 1;
    Lines(0, c.lines);
    const uint32_t bytes = c.lines == 4 ? 1280 : 2560;
    UsbDouble::Upload(0, std::vector<uint8_t>(bytes, 0x11));
    cardcore::PollUsbDevices();
    const int16_t first = Sample(0, 0, 0);
    ASSERT_NE(first, 0);

    // The library holds block 2 (group n: bytes of value n); the read fails
    // or comes short. Nothing is processed until the block is complete.
    std::vector<uint8_t> block2(bytes);
    for (uint32_t i = 0; i < bytes; ++i) block2[i] = uint8_t(i / (bytes / 160));
    UsbDouble::Upload(0, block2);
    UsbDouble::FailNextRead(0, c.result, c.delivered);
    cardcore::PollUsbDevices();
    EXPECT_EQ(UsbDouble::CallsStartingWith("DataProcCard").size(), 1u);
    EXPECT_EQ(Sample(0, 0, 159), first);

    // The next pass reads the rest of the block, which then decodes whole.
    UsbDouble::ClearCalls();
    cardcore::PollUsbDevices();
    const uint32_t kept = c.result ? c.delivered : 0;
    EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("ReadData")),
              "ReadData(0," + std::to_string(bytes - kept) + ")->" + std::to_string(bytes - kept) + "\n");
    EXPECT_EQ(UsbDouble::CallsStartingWith("DataProcCard").size(), 1u);
    for (int n = 0; n < 160; ++n) {
      const uint8_t v = uint8_t(n);
      const int16_t want = c.lines == 16 ? usbtest::ReferenceAlaw(v) : int16_t(v | (v << 8));
      ASSERT_EQ(Sample(0, 0, n), want) << "sample " << n;
    }
  }
}

TEST_F(UsbPollTest, EveryBlockReadStepsTheCountdownOfAllChannels) {
  g_driver.USED_card = 2;
  g_driver.total_channels.store(8);
  Lines(0, 4);
  Lines(1, 4);
  auto& ch = g_driver.channel_table;
  ch[0].rx_blank_countdown.reset(2);
  ch[5].rx_blank_countdown.reset(1);
  ch[8].rx_blank_countdown.reset(3);  // beyond total_channels: untouched
  UsbDouble::Upload(0, std::vector<uint8_t>(1280, 0));
  cardcore::PollUsbDevices();  // one block (card 1 has none)
  EXPECT_EQ(ch[0].rx_blank_countdown.load(), 1);
  EXPECT_EQ(ch[5].rx_blank_countdown.load(), 0);
  EXPECT_EQ(ch[8].rx_blank_countdown.load(), 3);
  EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("Reset")),
            "ResetDtmfReceive(0)\nResetCidReceive(0)\nResetDtmfReceive(5)\nResetCidReceive(5)\n");

  UsbDouble::ClearCalls();
  ch[5].rx_blank_countdown.reset(2);
  cardcore::PollUsbDevices();  // no block at all: no step
  EXPECT_EQ(ch[0].rx_blank_countdown.load(), 1);
  UsbDouble::Upload(0, std::vector<uint8_t>(1280, 0));
  UsbDouble::Upload(1, std::vector<uint8_t>(1280, 0));
  cardcore::PollUsbDevices();  // two blocks: two steps
  EXPECT_EQ(ch[0].rx_blank_countdown.load(), 0);
  EXPECT_EQ(ch[5].rx_blank_countdown.load(), 0);
  EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("DataProcCard")), "DataProcCard(0)\nDataProcCard(1)\n");
  EXPECT_EQ(UsbDouble::CallsStartingWith("ResetCidReceive(0)").size(), 1u);
  EXPECT_EQ(UsbDouble::CallsStartingWith("ResetCidReceive(5)").size(), 2u);
}

// The blanking countdown has two writers: the reader steps it after every
// block, the per-tick supervision steps it and reloads it on a ring. Raced on
// the same four channels (a per-tick card placed on the USB card's channels,
// its lines ringing): the countdown never leaves 0..interval, and once the
// race is over a ringing tick reloads it and a block steps it, exactly.
TEST_F(UsbPollTest, CountdownStepRacesTheSupervisionReload) {
  constexpr uint16_t kInterval = 60;
  constexpr int kBlocks = 2000;
  g_driver.USED_card = 1;  // the reader polls card 0 only
  g_driver.total_channels.store(4);
  Lines(0, 4);
  g_driver.config = cardcore::CardConfig{};
  g_driver.config.cid_rcv_time_interval = kInterval;
  cardcore::CardRecord& ticked = g_driver.card_table[1];
  ticked.type_code.store(0x25);  // older PCI family, 4 lines, per tick
  ticked.channel_count.store(4);
  ticked.start_ch.store(0);
  for (uint32_t p = 0; p < 16; ++p) ticked.adc_words[4 * p + 3] = 243;  // on-hook
  auto& ch = g_driver.channel_table;
  for (uint32_t c = 0; c < 4; ++c) {
    cardcore::ResetChannel(c);
    ch[c].VoiceActiveValue.store(700);  // ringing by level
    ch[c].rx_blank_countdown.reset(kInterval);
  }

  std::atomic<bool> done{false};
  std::thread reader([&done] {
    for (int b = 0; b < kBlocks; ++b) {
      UsbDouble::Upload(0, std::vector<uint8_t>(1280, 0));
      cardcore::PollUsbDevices();
    }
    done = true;
  });
  uint32_t ticks = 0;
  while (!done) {
    cardcore::SuperviseTickSingle(1);
    for (uint32_t c = 0; c < 4; ++c) ASSERT_LE(ch[c].rx_blank_countdown.load(), kInterval) << "channel " << c;
    ++ticks;
  }
  reader.join();
  EXPECT_GT(ticks, 0u);

  for (int t = 0; t < 8; ++t) cardcore::SuperviseTickSingle(1);  // the ring run is complete
  for (uint32_t c = 0; c < 4; ++c) ch[c].rx_blank_countdown.reset(5);
  cardcore::SuperviseTickSingle(1);
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(ch[c].rx_blank_countdown.load(), kInterval) << "channel " << c;
  UsbDouble::Upload(0, std::vector<uint8_t>(1280, 0));
  cardcore::PollUsbDevices();
  for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(ch[c].rx_blank_countdown.load(), kInterval - 1) << "channel " << c;
}

}  // namespace
