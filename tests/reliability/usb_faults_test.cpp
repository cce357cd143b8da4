// USB card faults end to end on the simulator: identification records that
// never come, come late or announce 99 lines, and reads that fail or come
// short. The cards that work lose nothing: their channels keep their numbers,
// every 20 ms block becomes a record and every digit arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "reliability/fault_session.h"

namespace {

using faults::Clock;
using faults::Digits;
using faults::g_driver;

// A record file opened and closed with the time read around each call; USB
// cards deliver one block per 20 ms, so the file must hold elapsed / 20 ms
// records, give or take the block in flight at either end.
struct TimedRecording {
  uint32_t channel;
  std::string path;
  Clock::time_point open_lo, open_hi, close_lo, close_hi;

  bool Open() {
    open_lo = Clock::now();
    const int ok = OpenRecordFile(channel, path.c_str());
    open_hi = Clock::now();
    return ok == 1;
  }
  void Close() {
    close_lo = Clock::now();
    CloseRecordFile(channel);
    close_hi = Clock::now();
  }
  std::string Check() const {
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const long low = long(std::floor(ms(close_lo - open_hi) / 20.0)) - 1;
    const long high = long(std::ceil(ms(close_hi - open_lo) / 20.0)) + 1;
    const long size = faults::FileSize(path);
    if (size < 0 || size % 34 != 0 || size / 34 < low || size / 34 > high) {
      return path + ": " + std::to_string(size) + " bytes, expected 34 x " + std::to_string(low) + ".." +
             std::to_string(high) + " records";
    }
    return "";
  }
};

// Lets the reader drain what the cards buffered before it started, then
// records the channels for `seconds`.
void RecordFor(const faults::Folder& folder, const std::vector<uint32_t>& channels, double seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<TimedRecording> rec;
  for (uint32_t ch : channels) {
    rec.push_back({ch, folder.File("ch" + std::to_string(ch) + ".gsm"), {}, {}, {}, {}});
    EXPECT_TRUE(rec.back().Open());
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  for (TimedRecording& r : rec) r.Close();
  for (const TimedRecording& r : rec) EXPECT_EQ(r.Check(), "") << "records lost on channel " << r.channel;
}

uint16_t Voice(uint32_t ch) {
  LineStatus s{};
  return GetLineStatus(ch, &s) ? s.VoiceActiveValue : 0;
}

constexpr char kIdentificationScenario[] = R"(# identification faults between two working cards
speed = 1.0
seed = 21
[[card]]            # identifies late, but within the start's wait
bus = "usb"
lines = 4
id_delay_ms = 300
[[card.line]]
index = 1
events = [{at_ms = 3200, kind = "dtmf", digits = "5#7"}]

[[card]]            # never identifies
bus = "usb"
lines = 8
id_missing = true
[[card.line]]
index = [0, 1, 2, 3, 4, 5, 6, 7]
events = [{at_ms = 0, kind = "tone", frequency = 700, level_dbm0 = -10},
          {at_ms = 3200, kind = "dtmf", digits = "999"}]

[[card]]            # announces 99 lines
bus = "usb"
lines = 16
id_lines = 99
[[card.line]]
index = [0, 5, 15]
events = [{at_ms = 0, kind = "tone", frequency = 900, level_dbm0 = -10},
          {at_ms = 3200, kind = "dtmf", digits = "888"}]

[[card]]            # identifies long after the channels were numbered
bus = "usb"
lines = 8
id_delay_ms = 2500
[[card.line]]
index = [0, 7]
events = [{at_ms = 0, kind = "tone", frequency = 1100, level_dbm0 = -10},
          {at_ms = 3200, kind = "dtmf", digits = "777"}]

[[card]]
bus = "usb"
lines = 8
[[card.line]]
index = 6
events = [{at_ms = 3400, kind = "dtmf", digits = "0123"}]
)";

TEST(UsbFaults, CardsWithoutAUsableIdentificationGetNoLinesAndTheOthersLoseNothing) {
  faults::RunInChild([] {
    faults::Folder folder;
    folder.UseScenario(kIdentificationScenario);
    ASSERT_EQ(BeginCard(0, 0), 1);
    // Every device is counted; only the identified ones with a known line
    // count get channels, numbered without gaps.
    ASSERT_EQ(GetUsedCard(), 5u);
    const uint32_t lines[5] = {4, 0, 0, 0, 8};
    for (uint32_t k = 0; k < 5; ++k) EXPECT_EQ(g_driver.card_table[k].channel_count.load(), lines[k]) << "card " << k;
    EXPECT_EQ(g_driver.card_table[4].start_ch.load(), 4u);
    ASSERT_EQ(GetTotalChannels(), 12u);

    RecordFor(folder, {1, 4, 10, 11}, 3.0);
    // The identification that came after the numbering changed nothing.
    EXPECT_EQ(g_driver.card_table[3].channel_count.load(), 0u);
    EXPECT_EQ(GetTotalChannels(), 12u);
    for (uint32_t ch = 0; ch < 12; ++ch) {
      const std::string want = ch == 1 ? "5#7" : ch == 10 ? "0123" : "";
      EXPECT_EQ(Digits(ch), want) << "channel " << ch;
      // None of the unidentified cards' tones reaches a channel.
      EXPECT_LT(Voice(ch), 200u) << "channel " << ch;
    }
    LineStatus s{};
    EXPECT_EQ(GetLineStatus(12, &s), 0) << "channel 12 is not in use";
    EndCard();
  });
}

constexpr char kReadFaultScenario[] = R"(# reads that fail, then reads that come short, while digits arrive
speed = 1.0
seed = 22
[[card]]
bus = "usb"
lines = 8
[[card.fault]]
kind = "read_fail"
at_ms = 3500
count = 4
[[card.fault]]
kind = "short_read"
at_ms = 3700
count = 6
bytes = 100
[[card.line]]
index = 3
events = [{at_ms = 3400, kind = "dtmf", digits = "13579"}]
[[card.line]]
index = 5
events = [{at_ms = 3900, kind = "dtmf", digits = "#*0"}]

[[card]]
bus = "usb"
lines = 4
[[card.fault]]
kind = "short_read"
at_ms = 3500
count = 20
bytes = 64
[[card.line]]
index = 2
events = [{at_ms = 3500, kind = "dtmf", digits = "2468"}]
)";

TEST(UsbFaults, FailedAndShortReadsLoseNoBlockRecordOrDigit) {
  faults::RunInChild([] {
    faults::Folder folder;
    folder.UseScenario(kReadFaultScenario);
    ASSERT_EQ(BeginCard(0, 0), 1);
    ASSERT_EQ(GetTotalChannels(), 12u);
    // A failed read leaves the data in the card's buffer and a short one
    // leaves the rest there: later reads pick it up, nothing is skipped.
    RecordFor(folder, {3, 5, 10}, 3.0);
    EXPECT_EQ(Digits(3), "13579");
    EXPECT_EQ(Digits(5), "#*0");
    EXPECT_EQ(Digits(10), "2468");
    for (uint32_t ch : {0u, 1u, 2u, 4u, 6u, 7u, 8u, 9u, 11u}) EXPECT_EQ(Digits(ch), "") << "channel " << ch;
    EndCard();
  });
}

}  // namespace
