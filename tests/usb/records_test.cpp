// Identification and reading records of the interrupt pipe.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/usb/usb.h"
#include "usb_test_util.h"

namespace {

using cardcore::g_driver;
using usbtest::UsbDouble;

constexpr uint32_t kCard = 3;  // not 0, so that a mix-up of card indexes shows

class UsbRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    usbtest::ResetUsbState();
    UsbDouble::Install(0);
  }
  void TearDown() override {
    cardcore::SetUsbSessionRunning(false);
    UsbDouble::Uninstall();
  }

  // Delivers a record as the library does: through card kCard's routine.
  static void Send(std::vector<uint8_t> r) { cardcore::kUsbInterruptRoutine[kCard](r.data()); }
  static void Identify(char tens, char ones) { Send({'C', 0, '9', 0, uint8_t(tens), uint8_t(ones), 0, 0}); }
  static cardcore::CardRecord& Card() { return g_driver.card_table[kCard]; }
};

struct IdCase {
  std::vector<uint8_t> record;
  uint8_t lines, type;
};

TEST_F(UsbRecordTest, IdentificationSetsLinesAndTypeCode) {
  const IdCase cases[] = {
      {{'C', 0x11, '9', 0x22, '0', '8', 0x33, 0x44}, 8, 0x98},
      {{'C', 0, '9', 0, '1', '6', 0, 0}, 16, 0x90},
      {{'E', 0, '9', 0, '0', '1', 0, 0}, 1, 0x91},
      {{'E', 7, '9', 7, '0', '2', 7, 7}, 2, 0x92},
      {{'C', 0, '9', 0, '0', '4', 0, 0}, 4, 0x94},
      {{'C', 0, 'A', 0, '1', '6', 0, 0}, 16, 0x10},  // family byte 0x41: 0x410 kept to 8 bits
      {{'C', 0, '9', 0, '0', '8', 0, 0}, 8, 0x98},
      // Line counts without a block layout: identified, but without lines.
      {{'C', 0, '9', 0, '1', '2', 0, 0}, 0, 0x90},
      {{'C', 0, '9', 0, '9', '9', 0, 0}, 0, 0x90},
      {{'C', 0, '9', 0, '0', '0', 0, 0}, 0, 0x90},
      {{'C', 0, '9', 0, 0xFF, 0xFF, 0, 0}, 0, 0x90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("record bytes 2,4,5 = ") + char(c.record[2]) + char(c.record[4]) + char(c.record[5]));
    usbtest::ResetUsbState();
    Send(c.record);
    EXPECT_EQ(Card().usb_identified.load(), 1);
    EXPECT_EQ(Card().channel_count.load(), c.lines);
    EXPECT_EQ(Card().type_code.load(), c.type);
    EXPECT_EQ(Card().adc_pos.load(), 0) << "the identification carries no readings";
    EXPECT_EQ(g_driver.card_table[kCard - 1].usb_identified.load(), 0);
  }
}

TEST_F(UsbRecordTest, RecordsBeforeIdentificationAreDroppedAndLaterIdRecordsAreReadings) {
  Send({'X', 1, '9', 1, '0', '8', 1, 1});
  Send({0, 0, '9', 0, '0', '8', 0, 0});
  EXPECT_EQ(Card().usb_identified.load(), 0);
  EXPECT_EQ(Card().channel_count.load(), 0);
  Identify('0', '8');
  ASSERT_EQ(Card().channel_count.load(), 8);
  Send({'E', 0, '9', 0, '1', '6', 0, 0});  // a reading record now
  EXPECT_EQ(Card().channel_count.load(), 8);
  EXPECT_EQ(Card().adc_staging[0][0], 'E');
  EXPECT_EQ(Card().adc_staging[2][0], '9');
  EXPECT_EQ(Card().adc_staging[5][0], '6');
  EXPECT_EQ(Card().adc_pos.load(), 1);
}

struct ReadingCase {
  const char* name;
  char tens, ones;
  std::vector<uint8_t> record;
  std::vector<std::pair<int, uint8_t>> rows;  // row -> reading, at column 0
  bool advances;
};

TEST_F(UsbRecordTest, ReadingRecordsFillTheRowsOfTheirLinePositions) {
  const ReadingCase cases[] = {
      {"4 lines", '0', '4', {10, 20, 30, 40, 50, 60, 70, 80}, {{0, 40}, {1, 30}, {2, 20}, {3, 10}, {4, 0}}, true},
      {"8 lines", '0', '8', {1, 2, 3, 4, 5, 6, 7, 8},
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 0}}, true},
      {"2 lines", '0', '2', {9, 77, 88, 99, 1, 1, 1, 1}, {{0, 77}, {1, 88}, {2, 0}}, true},
      {"1 line", '0', '1', {9, 77, 88, 99, 1, 1, 1, 1}, {{0, 77}, {1, 88}, {2, 0}}, true},
      {"2 lines, empty record", '0', '2', {0, 77, 88, 99, 1, 1, 1, 1}, {{0, 0}, {1, 0}}, false},
      {"16 lines, first half", '1', '6', {0x80, 2, 3, 4, 5, 6, 7, 8},
       {{0, 0x80}, {1, 2}, {7, 8}, {8, 0}, {15, 0}}, false},
      {"16 lines, second half", '1', '6', {0x81, 2, 3, 4, 5, 6, 7, 8},
       {{0, 0}, {7, 0}, {8, 0x81}, {9, 2}, {15, 8}}, true},
      {"unknown line count", '1', '2', {1, 2, 3, 4, 5, 6, 7, 8}, {{0, 0}, {3, 0}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    usbtest::ResetUsbState();
    Identify(c.tens, c.ones);
    Send(c.record);
    for (auto [row, v] : c.rows) EXPECT_EQ(Card().adc_staging[row][0], v) << "row " << row;
    EXPECT_EQ(Card().adc_pos.load(), c.advances ? 1 : 0);
  }
}

TEST_F(UsbRecordTest, SixteenLinePairFillsOneColumnAndOnlyTheSecondAdvances) {
  Identify('1', '6');
  Card().adc_pos.store(5);
  Send({0x80, 11, 12, 13, 14, 15, 16, 17});
  EXPECT_EQ(Card().adc_pos.load(), 5);
  Send({0x81, 21, 22, 23, 24, 25, 26, 27});
  EXPECT_EQ(Card().adc_pos.load(), 6);
  const uint8_t expected[16] = {0x80, 11, 12, 13, 14, 15, 16, 17, 0x81, 21, 22, 23, 24, 25, 26, 27};
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(Card().adc_staging[r][5], expected[r]) << "row " << r;
    EXPECT_EQ(Card().adc_staging[r][6], 0) << "row " << r;
  }
}

TEST_F(UsbRecordTest, SixteenthAdvancingRecordMeasuresTheBlock) {
  struct Case {
    char tens, ones;
    std::vector<std::vector<uint8_t>> per_position;  // records that make one position
  };
  const Case cases[] = {
      {'0', '1', {{1, 5, 6, 0, 0, 0, 0, 0}}},
      {'0', '2', {{0, 9, 9, 0, 0, 0, 0, 0}, {1, 5, 6, 0, 0, 0, 0, 0}}},  // the empty one does not count
      {'0', '4', {{1, 2, 3, 4, 0, 0, 0, 0}}},
      {'0', '8', {{1, 2, 3, 4, 5, 6, 7, 8}}},
      {'1', '6', {{0x80, 2, 3, 4, 5, 6, 7, 8}, {0x81, 2, 3, 4, 5, 6, 7, 8}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("lines ") + c.tens + c.ones);
    usbtest::ResetUsbState();
    UsbDouble::ClearCalls();
    cardcore::SetUsbSessionRunning(false);
    Identify(c.tens, c.ones);
    cardcore::SetUsbSessionRunning(true);
    for (int pos = 0; pos < 15; ++pos)
      for (const auto& r : c.per_position) Send(r);
    EXPECT_EQ(Card().adc_pos.load(), 15);
    EXPECT_TRUE(UsbDouble::CallsStartingWith("MeasureUsbBlock").empty());
    for (const auto& r : c.per_position) Send(r);
    EXPECT_EQ(Card().adc_pos.load(), 0);
    EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("MeasureUsbBlock")), "MeasureUsbBlock(3)\n");
    // Every column 0..15 holds its reading.
    for (int col = 0; col < 16; ++col) EXPECT_NE(Card().adc_staging[0][col], 0) << "column " << col;
  }
}

TEST_F(UsbRecordTest, ReadingsAreMeasuredOnlyWhileTheSessionRunsAndLateCardsGetNoLines) {
  Identify('0', '4');
  for (int i = 0; i < 16; ++i) Send({1, 2, 3, 4, 0, 0, 0, 0});
  EXPECT_EQ(Card().adc_pos.load(), 0);
  EXPECT_EQ(Card().adc_staging[0][15], 4) << "staged even before the session runs";
  EXPECT_TRUE(UsbDouble::CallsStartingWith("MeasureUsbBlock").empty());

  cardcore::SetUsbSessionRunning(true);
  for (int i = 0; i < 16; ++i) Send({1, 2, 3, 4, 0, 0, 0, 0});
  EXPECT_EQ(usbtest::Join(UsbDouble::CallsStartingWith("MeasureUsbBlock")), "MeasureUsbBlock(3)\n");

  // Card 2 identifies only after the channels were numbered.
  cardcore::kUsbInterruptRoutine[2](std::vector<uint8_t>{'C', 0, '9', 0, '1', '6', 0, 0}.data());
  EXPECT_EQ(g_driver.card_table[2].usb_identified.load(), 0);
  EXPECT_EQ(g_driver.card_table[2].channel_count.load(), 0);
}

TEST_F(UsbRecordTest, RoutineKServesCardK) {
  for (uint32_t k = 0; k < 8; ++k) {
    std::vector<uint8_t> r = {'C', 0, '9', 0, '0', uint8_t('0' + (k % 2 ? 4 : 8)), 0, 0};
    cardcore::kUsbInterruptRoutine[k](r.data());
  }
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_EQ(g_driver.card_table[k].channel_count.load(), k % 2 ? 4 : 8) << "card " << k;
    EXPECT_EQ(g_driver.card_table[k].usb_record[5], '0' + (k % 2 ? 4 : 8)) << "card " << k;
  }
  EXPECT_EQ(g_driver.card_table[8].usb_identified.load(), 0);
  cardcore::HandleUsbRecord(16);  // out of range: nothing happens
  cardcore::HandleUsbRecord(0xFFFFFFFF);
}

}  // namespace
