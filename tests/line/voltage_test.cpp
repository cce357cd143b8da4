// Voltage conversion and line order of every card type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/line/line.h"
#include "core/line/voltage.h"
#include "line_fixture.h"

namespace {

using namespace linetest;
using cardcore::CardRecord;

class LineVoltageTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetAll(); }
};

TEST_F(LineVoltageTest, PerTickReadingsGiveVoltsOnBothPaths) {
  struct Case {
    uint8_t reading;
    const char* converted;  // dual path, no adjustment
    const char* single;     // single path, after the lift of 2.0 from 2.5 V on
  };
  const Case cases[] = {
      {127, "0.00", "0.00"},  {255, "52.89", "54.89"}, {0, "52.48", "54.48"},
      {133, "2.48", "2.48"},  {121, "2.48", "2.48"},   {134, "2.89", "4.89"},
      {120, "2.89", "4.89"},  {128, "0.41", "0.41"},   {243, "47.93", "49.93"},
  };
  SetCard(0, kTypeOlder8, 8, 0);
  for (const Case& c : cases) {
    SetAllPositions(0, c.reading);
    SetAllPositions(0, c.reading, /*late=*/true);
    cardcore::SuperviseTickSingle(0);
    EXPECT_EQ(Fmt2(g_driver.channel_table[3].line_voltage.load()), c.single) << "reading " << int(c.reading);
    cardcore::SuperviseTickDual(0);
    const CardRecord& rec = g_driver.card_table[0];
    EXPECT_EQ(Fmt2(rec.tick_ws.volts_a[3]), c.converted) << "reading " << int(c.reading);
    EXPECT_EQ(Fmt2(rec.tick_ws.volts_b[3]), c.converted) << "reading " << int(c.reading);
  }
}

TEST_F(LineVoltageTest, BlockReadingsGiveSignedAndAbsoluteVolts) {
  struct Case {
    uint8_t reading;
    const char* signed_v;
    const char* abs_v;
  };
  const Case cases[] = {
      {128, "0.00", "0.00"}, {0, "-100.00", "100.00"}, {255, "99.22", "99.22"},
      {189, "47.66", "47.66"}, {105, "-17.97", "17.97"},
  };
  SetCard(0, kTypeNewerA, 4, 0);
  for (const Case& c : cases) {
    SetAllStaging(0, c.reading);
    cardcore::MeasurePciBlock(0);
    const cardcore::BlockWorkingSet& ws = g_driver.card_table[0].block_ws;
    EXPECT_EQ(Fmt2(ws.signed_volts[2][14]), c.signed_v) << "reading " << int(c.reading);
    EXPECT_EQ(Fmt2(ws.abs_volts[2][14]), c.abs_v) << "reading " << int(c.reading);
    EXPECT_EQ(Fmt2(ws.extremes[2].max_signed), c.signed_v) << "reading " << int(c.reading);
    EXPECT_EQ(Fmt2(ws.extremes[2].max_abs), c.abs_v) << "reading " << int(c.reading);
  }
}

TEST_F(LineVoltageTest, BlockExtremesFollowTheReadingsOfEachLine) {
  SetCard(0, kTypeNewerA, 4, 0);
  SetAllStaging(0, 128);
  // Line 1: readings sweep from 0 up to 224 (-100 V .. +75 V).
  for (uint32_t j = 0; j < 15; ++j) g_driver.card_table[0].adc_staging[1][j] = static_cast<uint8_t>(j * 16);
  for (auto measure : {&cardcore::MeasurePciBlock, &cardcore::MeasureUsbBlock}) {
    if (measure == &cardcore::MeasureUsbBlock) SetCard(0, kTypeUsb, 4, 0);
    measure(0);
    const cardcore::LineExtremes& ex = g_driver.card_table[0].block_ws.extremes[1];
    EXPECT_EQ(Fmt2(ex.min_signed), "-100.00");
    EXPECT_EQ(Fmt2(ex.max_signed), "75.00");
    EXPECT_EQ(Fmt2(ex.max_abs), "100.00");
    EXPECT_EQ(Fmt2(ex.min_abs), "0.00");  // reading 128 at j = 8
  }
}

// Per-tick cards: each position gets a distinct reading; the table says which
// position each line must end up with (later positions win for table 1).
TEST_F(LineVoltageTest, PerTickLineOrderOfEveryTypeCode) {
  const std::vector<int> t1 = {12, 10, 14, 9, 15, 8, 13, 11};
  const std::vector<int> t2 = {2, 1, 4, 6, 7, 5, 0, 3, 12, 14, 10, 9, 15, 13, 8, 11};
  const std::vector<int> t3 = {6, 1, 7, 0, 14, 9, 15, 8, 4, 2, 5, 3, 12, 10, 13, 11};
  struct Case {
    uint8_t type;
    uint8_t lines;
    const std::vector<int>* positions;
  };
  const Case cases[] = {
      {0x23, 8, &t1},  {0x43, 8, &t1},  {0x81, 8, &t1},  {0x83, 8, &t1},
      {0x25, 4, &t1},  {0x45, 4, &t1},  {0x85, 4, &t1},
      {0x24, 16, &t2}, {0x44, 16, &t2}, {0x84, 16, &t2}, {0x82, 16, &t3},
  };
  for (const Case& c : cases) {
    ResetAll();
    SetCard(0, c.type, c.lines, 0);
    for (uint32_t p = 0; p < 16; ++p) {
      SetPosition(0, p, static_cast<uint8_t>(100 + p));
      SetPosition(0, p, static_cast<uint8_t>(200 + p), /*late=*/true);
    }
    cardcore::SuperviseTickDual(0);
    const cardcore::TickWorkingSet& ws = g_driver.card_table[0].tick_ws;
    for (uint32_t line = 0; line < c.lines; ++line) {
      const int p = (*c.positions)[line];
      EXPECT_EQ(ws.line_a[line], 100 + p) << "type 0x" << std::hex << int(c.type) << std::dec << " line " << line;
      EXPECT_EQ(ws.line_b[line], 200 + p) << "type 0x" << std::hex << int(c.type) << std::dec << " line " << line;
    }
  }
}

TEST_F(LineVoltageTest, FourLineCardTakesPositions4261WhenHalvesRepeat) {
  SetCard(0, kTypeOlder4, 4, 0);
  for (uint32_t p = 0; p < 8; ++p) {
    SetPosition(0, p, static_cast<uint8_t>(130 + 10 * p));
    SetPosition(0, p + 8, static_cast<uint8_t>(130 + 10 * p));
  }
  cardcore::SuperviseTickSingle(0);
  const int expected[4] = {4, 2, 6, 1};
  for (uint32_t line = 0; line < 4; ++line) {
    const int reading = 130 + 10 * expected[line];
    EXPECT_EQ(g_driver.card_table[0].tick_ws.line_a[line], reading) << "line " << line;
    EXPECT_EQ(Fmt2(g_driver.channel_table[line].line_voltage.load()), Fmt2((reading - 127) / 2.42 + 2.0))
        << "line " << line;
  }
}

// Block cards: staging row r holds reading 10 + 10 r; the table names the row
// that each MeasureRow must hold.
TEST_F(LineVoltageTest, BlockLineOrderOfEveryCardKind) {
  const std::vector<int> straight4 = {0, 1, 2, 3};
  const std::vector<int> straight8 = {0, 1, 2, 3, 4, 5, 6, 7};
  const std::vector<int> b = {4, 2, 6, 1, 7, 0, 5, 3};  // table 1 over rows 0..7 only
  const std::vector<int> c = {2, 1, 4, 6, 7, 5, 0, 3, 12, 14, 10, 9, 15, 13, 8, 11};
  const std::vector<int> usb16 = {4, 13, 2, 11, 6, 15, 1, 8, 7, 9, 0, 14, 5, 10, 3, 12};
  struct Case {
    const char* name;
    uint8_t type;
    uint8_t lines;
    bool usb;
    const std::vector<int>* rows;
  };
  const Case cases[] = {
      {"a", kTypeNewerA, 4, false, &straight4}, {"b", kTypeNewerB, 8, false, &b},
      {"c", kTypeNewerC, 16, false, &c},        {"usb16", kTypeUsb, 16, true, &usb16},
      {"usb8", kTypeUsb, 8, true, &straight8},  {"usb4", kTypeUsb, 4, true, &straight4},
  };
  for (const Case& k : cases) {
    ResetAll();
    SetCard(0, k.type, k.lines, 0);
    for (uint32_t r = 0; r < 16; ++r) SetStagingRow(0, r, static_cast<uint8_t>(10 + 10 * r));
    if (k.usb) {
      cardcore::MeasureUsbBlock(0);
    } else {
      cardcore::MeasurePciBlock(0);
    }
    const cardcore::BlockWorkingSet& ws = g_driver.card_table[0].block_ws;
    for (uint32_t line = 0; line < k.lines; ++line) {
      const int reading = 10 + 10 * (*k.rows)[line];
      EXPECT_EQ(ws.rows[line][0], reading) << k.name << " line " << line;
      EXPECT_EQ(Fmt2(ws.extremes[line].max_signed), Fmt2((reading - 128.0) / 1.28)) << k.name << " line " << line;
    }
    for (uint32_t line = k.lines; line < 16; ++line) {
      EXPECT_EQ(ws.extremes[line].max_abs, 0.0f) << k.name << " line " << line;
      EXPECT_EQ(ws.extremes[line].min_signed, 0.0f) << k.name << " line " << line;
      EXPECT_EQ(ws.abs_volts[line][0], 0.0f) << k.name << " line " << line;
    }
  }
}

TEST_F(LineVoltageTest, TypeCodesOutsideTheTableKeepTheLastReadings) {
  // Per tick: a first tick as a known card, then the same card with an unknown code.
  SetCard(0, kTypeOlder8, 8, 0);
  SetAllPositions(0, 200);
  cardcore::SuperviseTickSingle(0);
  for (uint8_t code : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}, kTypeNewerA}) {
    SetCard(0, code, 8, 0);
    SetAllPositions(0, 10);
    cardcore::SuperviseTickSingle(0);
    for (uint32_t line = 0; line < 8; ++line) {
      EXPECT_EQ(g_driver.card_table[0].tick_ws.line_a[line], 200) << "code " << int(code) << " line " << line;
    }
    EXPECT_EQ(g_driver.card_table[0].tick_ws.raw_a[0], 10) << "code " << int(code);
  }
  // Block: the rows of a PCI card with an unknown code stay as they were.
  SetCard(1, kTypeNewerB, 8, 8);
  SetAllStaging(1, 150);
  cardcore::MeasurePciBlock(1);
  for (uint8_t code : {uint8_t{0x60}, uint8_t{0x64}, uint8_t{0x23}}) {
    SetCard(1, code, 8, 8);
    SetAllStaging(1, 20);
    cardcore::MeasurePciBlock(1);
    EXPECT_EQ(g_driver.card_table[1].block_ws.rows[3][0], 150) << "code " << int(code);
    EXPECT_EQ(Fmt2(g_driver.card_table[1].block_ws.extremes[3].max_abs), Fmt2(22 / 1.28)) << "code " << int(code);
  }
}

TEST_F(LineVoltageTest, PolarityFlagsFollowSinglePathReadings) {
  struct Case {
    uint8_t reading;
    uint8_t positive, negative;
  };
  const Case cases[] = {{135, 0, 0}, {136, 1, 0}, {119, 0, 0}, {118, 0, 1}, {127, 0, 0}};
  for (const Case& c : cases) {
    ResetAll();
    SetCard(0, kTypeOlder4, 4, 0);
    SetAllPositions(0, c.reading);
    SetAllPositions(0, 0, /*late=*/true);
    cardcore::SuperviseTickDual(0);  // the dual path never sets them
    EXPECT_EQ(g_driver.channel_table[0].polarity_positive.load(), 0) << "reading " << int(c.reading);
    EXPECT_EQ(g_driver.channel_table[0].polarity_negative.load(), 0) << "reading " << int(c.reading);
    cardcore::SuperviseTickSingle(0);
    SetAllPositions(0, 127);
    cardcore::SuperviseTickSingle(0);  // and a later rest reading never clears them
    EXPECT_EQ(g_driver.channel_table[0].polarity_positive.load(), c.positive) << "reading " << int(c.reading);
    EXPECT_EQ(g_driver.channel_table[0].polarity_negative.load(), c.negative) << "reading " << int(c.reading);
  }
}

TEST_F(LineVoltageTest, FirstCardVoltsAreCopiedForDisplayWhileSwitchedOn) {
  SetCard(0, kTypeOlder4, 4, 0);
  SetCard(1, kTypeOlder4, 4, 4);
  SetAllPositions(0, 243);
  SetAllPositions(0, 151, /*late=*/true);
  SetAllPositions(1, 0);
  cardcore::SuperviseTickSingle(0);
  EXPECT_EQ(g_driver.line_voltage_display[0].load(), 0.0f) << "copied while switched off";
  SetShowLineVoltage(1);
  cardcore::SuperviseTickSingle(0);
  EXPECT_EQ(Fmt2(g_driver.line_voltage_display[2].load()), "49.93");  // adjusted volts
  cardcore::SuperviseTickDual(0);
  EXPECT_EQ(Fmt2(g_driver.line_voltage_display[2].load()), "9.92");  // the second reading's volts
  cardcore::SuperviseTickSingle(1);
  EXPECT_EQ(Fmt2(g_driver.line_voltage_display[2].load()), "9.92") << "card 1 must not be copied";
}

// Any readings on any card record stay inside the tables: only the card's own
// channels (at most 16, below 256) change.
TEST_F(LineVoltageTest, RandomCardRecordsNeverTouchForeignChannels) {
  std::mt19937 rng(12345);
  auto u = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
  for (int iter = 0; iter < 400; ++iter) {
    const uint32_t card = u(0, 15);
    CardRecord& rec = g_driver.card_table[card];
    rec.type_code.store(static_cast<uint8_t>(u(0, 255)));
    rec.channel_count.store(static_cast<uint8_t>(u(0, 3) == 0 ? u(0, 255) : u(0, 17)));
    rec.start_ch.store(static_cast<uint16_t>(u(0, 3) == 0 ? u(0, 65535) : u(0, 260)));
    rec.block_count.store(u(0, 100));
    for (auto& b : rec.adc_words) b = static_cast<uint8_t>(u(0, 255));
    for (auto& b : rec.adc_words_late) b = static_cast<uint8_t>(u(0, 255));
    for (auto& row : rec.adc_staging)
      for (auto& b : row) b = static_cast<uint8_t>(u(0, 255));
    g_driver.config.off_hook_thr = u(0, 60);
    for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) {
      g_driver.channel_table[ch].hook_history.store(0xA5A5A5A5);
      g_driver.channel_table[ch].open_history.store(0xA5A5A5A5);
    }
    const uint32_t entry = u(0, 3);
    switch (entry) {
      case 0: cardcore::SuperviseTickSingle(card); break;
      case 1: cardcore::SuperviseTickDual(card); break;
      case 2: cardcore::MeasurePciBlock(card); break;
      default: cardcore::MeasureUsbBlock(card); break;
    }
    const uint32_t lines = std::min<uint32_t>(rec.channel_count.load(), 16);
    for (uint32_t ch = 0; ch < cardcore::kMaxChannels; ++ch) {
      const bool own = ch >= rec.start_ch.load() && ch < uint32_t{rec.start_ch.load()} + lines;
      const bool touched = g_driver.channel_table[ch].open_history.load() != 0xA5A5A5A5u;
      EXPECT_EQ(touched, own) << "iter " << iter << " entry " << entry << " card " << card << " type 0x"
                              << std::hex << int(rec.type_code.load()) << std::dec << " lines "
                              << int(rec.channel_count.load()) << " start " << rec.start_ch.load() << " ch " << ch;
    }
  }
  // Card indices beyond the table are refused.
  cardcore::SuperviseTickSingle(16);
  cardcore::SuperviseTickDual(99);
  cardcore::MeasurePciBlock(16);
  cardcore::MeasureUsbBlock(0xFFFFFFFF);
}

}  // namespace
