// PCI card faults end to end on the simulator: a card that stops
// interrupting is restarted by the watchdog, a card that sends bursts of
// badly framed blocks keeps delivering, and the cards beside them lose
// nothing: not a block, not a record, not a digit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/fault_session.h"

namespace {

using faults::BlockTrace;
using faults::Digits;
using faults::Recording;

struct Line {
  uint32_t card, channel;
  const char* digits;  // what the line is sent, all of which must arrive
};

// Records the given channels over a run of `seconds` and checks records and
// digits afterwards; returns the block trace for the fault-specific checks.
BlockTrace RecordAndTrace(const faults::Folder& folder, uint32_t cards, const std::vector<Line>& lines,
                          double seconds) {
  std::vector<Recording> rec;
  for (const Line& l : lines) {
    rec.push_back({l.channel, l.card, folder.File("ch" + std::to_string(l.channel) + ".gsm")});
    EXPECT_TRUE(rec.back().Open()) << rec.back().path;
  }
  BlockTrace trace;
  trace.Run(cards, seconds);
  for (Recording& r : rec) r.Close();
  for (const Recording& r : rec) EXPECT_EQ(r.Check(), "") << "records lost on channel " << r.channel;
  for (const Line& l : lines) {
    EXPECT_EQ(Digits(l.channel), l.digits) << "digits of channel " << l.channel << " (card " << l.card << ")";
  }
  return trace;
}

constexpr char kStallScenario[] = R"(# card 1 stops interrupting at 1 s
speed = 1.0
seed = 11
[[card]]
bus = "pci"
family = "newer"
lines = 16
[[card.line]]
index = 3
events = [{at_ms = 1200, kind = "dtmf", digits = "123456789"}]

[[card]]
bus = "pci"
family = "newer"
lines = 8
[[card.fault]]
kind = "stall"
at_ms = 1000
[[card.line]]
index = 2
events = [{at_ms = 2600, kind = "dtmf", digits = "4567#"}]

[[card]]
bus = "pci"
family = "older"
lines = 16
[[card.line]]
index = 5
events = [{at_ms = 1100, kind = "dtmf", digits = "0*#98"}]
)";

TEST(PciFaults, StalledCardIsRestartedByTheWatchdogAndTheOtherCardsLoseNothing) {
  faults::RunInChild([] {
    faults::Folder folder;
    folder.UseScenario(kStallScenario);
    ASSERT_EQ(BeginCard(0, 0), 1);
    ASSERT_EQ(GetUsedCard(), 3u);
    ASSERT_EQ(GetTotalChannels(), 40u);
    // Card 0: channels 0-15, card 1: 16-23, card 2 (older): 24-39. The digits
    // of cards 0 and 2 come while card 1 is stalled; card 1's come after its
    // restart.
    const BlockTrace trace = RecordAndTrace(
        folder, 3, {{0, 3, "123456789"}, {0, 0, ""}, {1, 18, "4567#"}, {1, 16, ""}, {2, 29, "0*#98"}, {2, 24, ""}},
        4.0);
    EndCard();
    EXPECT_LE(trace.WorstDeviation(0), faults::kPaceSlack) << "card 0 missed blocks while card 1 was stalled";
    EXPECT_LE(trace.WorstDeviation(2), faults::kPaceSlack) << "card 2 missed blocks while card 1 was stalled";
    // The watchdog ticks every 200 ms and restarts a card whose count stood
    // still since its previous tick.
    const double silence = trace.LongestSilenceMs(1);
    EXPECT_GT(silence, 150.0) << "card 1 never stalled";
    EXPECT_LT(silence, 700.0) << "card 1 was not restarted in time";
    EXPECT_NEAR(trace.BlocksInLast(1, 1.0), 50.0, 1.0) << "card 1 did not resume at 50 blocks a second";
  });
}

constexpr char kBadFrameScenario[] = R"(# bursts of badly framed blocks on cards 0 and 1
speed = 1.0
seed = 12
[[card]]
bus = "pci"
family = "newer"
lines = 16
[[card.fault]]
kind = "bad_frame"
at_ms = 1000
count = 10
every_ms = 20
[[card.line]]
index = 7
events = [{at_ms = 2000, kind = "dtmf", digits = "2580"}]

[[card]]
bus = "pci"
family = "newer"
lines = 4
[[card.fault]]
kind = "bad_frame"
at_ms = 1500
count = 25
every_ms = 20
[[card.line]]
index = 1
events = [{at_ms = 2600, kind = "dtmf", digits = "369"}]

[[card]]
bus = "pci"
family = "newer"
lines = 8
[[card.line]]
index = 6
events = [{at_ms = 1000, kind = "dtmf", digits = "*0#1234"}]
)";

TEST(PciFaults, BurstsOfBadlyFramedBlocksAreFlaggedClearedAndLoseNothingElsewhere) {
  faults::RunInChild([] {
    faults::Folder folder;
    folder.UseScenario(kBadFrameScenario);
    ASSERT_EQ(BeginCard(0, 0), 1);
    ASSERT_EQ(GetUsedCard(), 3u);
    ASSERT_EQ(GetTotalChannels(), 28u);
    // Card 0: channels 0-15, card 1: 16-19, card 2: 20-27. Card 2's digits
    // come during both bursts, the others' after them.
    uint32_t flagged[2] = {0, 0};
    std::vector<Recording> rec;
    for (uint32_t ch : {7u, 17u, 26u}) {
      const uint32_t card = ch < 16 ? 0 : ch < 20 ? 1 : 2;
      rec.push_back({ch, card, folder.File("ch" + std::to_string(ch) + ".gsm")});
      ASSERT_TRUE(rec.back().Open());
    }
    BlockTrace trace;
    trace.Run(3, 4.0, [&](double) {
      for (uint32_t k = 0; k < 2; ++k) flagged[k] |= faults::g_driver.card_table[k].block_error.load();
    });
    for (Recording& r : rec) r.Close();
    EndCard();
    for (const Recording& r : rec) EXPECT_EQ(r.Check(), "") << "records lost on channel " << r.channel;
    EXPECT_EQ(Digits(7), "2580");
    EXPECT_EQ(Digits(17), "369");
    EXPECT_EQ(Digits(26), "*0#1234") << "the untouched card lost digits during the bursts";
    EXPECT_LE(trace.WorstDeviation(2), faults::kPaceSlack) << "the untouched card missed blocks";
    for (uint32_t k = 0; k < 2; ++k) {
      EXPECT_EQ(flagged[k], 1u) << "card " << k << ": the bad blocks were never flagged";
      EXPECT_EQ(faults::g_driver.card_table[k].block_error.load(), 0u) << "card " << k << " still flagged";
      // The card keeps delivering through the burst; each watchdog restart
      // may cost the block that falls into its 1 ms pause.
      EXPECT_LT(trace.LongestSilenceMs(k), 100.0) << "card " << k;
      EXPECT_LE(trace.WorstDeviation(k), 3.0) << "card " << k;
    }
  });
}

}  // namespace
