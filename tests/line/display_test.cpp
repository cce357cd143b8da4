// Console lines of line supervision, compared byte for byte with what a GBK
// console receives ("＝" is A3 BD and "，" is A3 AC in GBK).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/line/line.h"
#include "line_fixture.h"

namespace {

using namespace linetest;

#define FW_EQ "\xA3\xBD"     // full-width equals sign in GBK
#define FW_COMMA "\xA3\xAC"  // full-width comma in GBK

std::string Hex(const std::string& s) {
  std::string out;
  char buf[4];
  for (unsigned char ch : s) {
    if (ch >= 0x20 && ch < 0x7F) {
      out += static_cast<char>(ch);
    } else {
      std::snprintf(buf, sizeof buf, "\\%02X", ch);
      out += buf;
    }
  }
  return out;
}

class LineDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
  void TearDown() override { ResetAll(); }
  ConsoleCapture console_;
};

#define EXPECT_BYTES(got, want) EXPECT_EQ(Hex(got), Hex(want))

TEST_F(LineDisplayTest, FourLineNewerCardPrintsEightValuesAndNoSecondLine) {
  SetCard(0, kTypeNewerA, 4, 0);
  SetStagingRow(0, 0, 189);  // 47.66 V
  SetStagingRow(0, 1, 141);  // 10.16 V
  SetStagingRow(0, 2, 128);  // 0.00 V
  SetStagingRow(0, 3, 0);    // 100.00 V
  for (uint32_t r = 4; r < 16; ++r) SetStagingRow(0, r, 255);  // rows beyond the card's lines
  g_driver.card_table[0].block_count.store(12);
  SetShowLineVoltage(1);
  cardcore::MeasurePciBlock(0);
  EXPECT_BYTES(console_.Take(),
               "\nCard0 MaxV1-8 " FW_EQ "47.66,  10.16,  0.00,  100.00,  0.00,  0.00,  0.00,  0.00");
}

TEST_F(LineDisplayTest, NewerCardPrintsOnlyAtBlockCountsDivisibleBy4) {
  SetCard(1, kTypeNewerC, 16, 4);
  SetAllStaging(1, 189);
  SetStagingRow(1, 11, 0);  // position 11 is line 15 on a 16-line card
  SetShowLineVoltage(1);
  const std::string line1 = "\nCard1 MaxV1-8 " FW_EQ
                            "47.66,  47.66,  47.66,  47.66,  47.66,  47.66,  47.66,  47.66";
  const std::string line2 = "\nMaxVoltage9-15" FW_EQ
                            "47.66,  47.66,  47.66,  47.66,  47.66,  47.66,  47.66,  100.00\n";
  for (uint32_t count = 3; count <= 27; count += 3) {
    g_driver.card_table[1].block_count.store(count);
    cardcore::MeasurePciBlock(1);
    const std::string want = count % 12 == 0 ? line1 + line2 + "\n" : "";
    EXPECT_BYTES(console_.Take(), want) << "block_count " << count;
  }
  SetShowLineVoltage(0);
  g_driver.card_table[1].block_count.store(36);
  cardcore::MeasurePciBlock(1);
  EXPECT_BYTES(console_.Take(), "") << "switched off";
}

TEST_F(LineDisplayTest, UsbCardPrintsEveryMeasurement) {
  SetShowLineVoltage(1);
  struct Case {
    uint8_t lines;
    std::string want;
  };
  const std::string eight = "47.66,  47.66,  47.66,  47.66,  47.66,  47.66,  47.66,  47.66";
  const Case cases[] = {
      {16, "\nLineVoltage1-8 " FW_EQ + eight + "\nLineVoltage9-15" FW_EQ + eight + "\n"},
      {8, "\nLineVoltage1-8 " FW_EQ + eight},
      {2, "\nLineVoltage1-8 " FW_EQ "47.66,  47.66,  0.00,  0.00,  0.00,  0.00,  0.00,  0.00"},
  };
  for (const Case& c : cases) {
    ResetAll();
    SetShowLineVoltage(1);
    SetCard(3, kTypeUsb, c.lines, 0);
    SetAllStaging(3, 189);
    for (uint32_t count = 1; count <= 3; ++count) {
      g_driver.card_table[3].block_count.store(count);  // not consulted for USB cards
      cardcore::MeasureUsbBlock(3);
      EXPECT_BYTES(console_.Take(), c.want) << "lines " << int(c.lines) << " measurement " << count;
    }
  }
}

TEST_F(LineDisplayTest, RawReadingLineShowsTheFirstReadingOfEachMeasureRow) {
  SetCard(0, kTypeNewerB, 8, 0);
  for (uint32_t r = 0; r < 16; ++r) SetStagingRow(0, r, static_cast<uint8_t>(10 + 10 * r));
  g_driver.card_table[0].block_count.store(1);
  SetShowAdc(1);
  cardcore::MeasurePciBlock(0);
  EXPECT_BYTES(console_.Take(), "\nADC" FW_EQ " 50,  30,  70,  20,  80,  10,  60,  40");
  SetCard(1, kTypeUsb, 16, 8);
  SetAllStaging(1, 7);
  cardcore::MeasureUsbBlock(1);
  EXPECT_BYTES(console_.Take(), "\nADC" FW_EQ "  7,   7,   7,   7,   7,   7,   7,   7");
  SetShowAdc(0);
  cardcore::MeasureUsbBlock(1);
  EXPECT_BYTES(console_.Take(), "");
}

TEST_F(LineDisplayTest, TickTraceShowsLineZeroAndTheSeconds) {
  SetCard(0, kTypeOlder4, 4, 0);
  SetAllPositions(0, 127);
  SetPosition(0, 4, 200);   // line 0
  SetPosition(0, 12, 200);
  g_driver.intcnt = 125;
  cardcore::SuperviseTickSingle(0);
  EXPECT_BYTES(console_.Take(), "") << "trace off";
  SetTraceAdc(256);  // any non-zero value turns the byte switch on
  cardcore::SuperviseTickSingle(0);
  EXPECT_BYTES(console_.Take(), "\nADC_Data0=200,intcnt=125" FW_COMMA "Second=2");
  g_driver.intcnt = 49;
  cardcore::SuperviseTickDual(0);
  EXPECT_BYTES(console_.Take(), "\nADC_Data0=200,intcnt=49" FW_COMMA "Second=0");
  // Per-tick cards never print line voltages.
  SetTraceAdc(0);
  SetShowLineVoltage(1);
  cardcore::SuperviseTickSingle(0);
  EXPECT_BYTES(console_.Take(), "");
}

TEST_F(LineDisplayTest, ChannelTypeReportMarksBlockMeasuredLines) {
  for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) g_driver.channel_table[ch].channel_type.store(7);
  SetCard(0, kTypeOlder8, 8, 0);
  SetCard(1, kTypeNewerA, 4, 8);
  SetCard(2, 0x95, 16, 12);
  SetCard(3, 0x05, 4, 28);
  SetCard(4, kTypeUsb, 16, 250);  // would run past the channel table
  SetCard(5, kTypeNewerC, 16, 100);  // not in use
  g_driver.USED_card = 5;
  cardcore::ReportChannelTypes();
  EXPECT_BYTES(console_.Take(),
               "\ncard_type_x=23,channel_typey=0\ncard_type_x=61,channel_typey=1"
               "\ncard_type_x=95,channel_typey=1\ncard_type_x= 5,channel_typey=0"
               "\ncard_type_x=91,channel_typey=1");
  for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) {
    const int want = ch < 8 ? 0 : ch < 28 ? 1 : ch < 32 ? 0 : ch >= 250 ? 1 : 7;
    EXPECT_EQ(g_driver.channel_table[ch].channel_type.load(), want) << "channel " << ch;
  }
}

}  // namespace
