// Fields with two writing threads, raced by their real writers: the pipeline
// collecting digits and caller-ID bytes against the resets and the block
// supervision of the supervising thread. Under the thread sanitizer this shows
// the fields race-free; in every build it checks what the compare-and-swap
// discipline guarantees: no count past the buffer, no code below a count that
// was not written for it, a timer within its range, and exact counts once the
// race is over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/line/line.h"
#include "pipeline_fixture.h"

namespace pipeline_test {
namespace {

constexpr uint8_t kCode = 7;
constexpr int kFrames = 3000;

// Frames of a loud tone on card 0, line 0, each with a digit and three
// caller-ID bytes from the detectors; runs on the calling thread.
void PipelineWriter(std::atomic<bool>& done) {
  for (int f = 0; f < kFrames; ++f) {
    FillSine(Frame(0, 0), 700, 8000, 160u * f);
    g_script.next_digit[0] = kCode;
    g_script.next_bytes[0] = {0x80, 0x11, 0x22};
    cardcore::DataProcCard(0);
  }
  done = true;
}

TEST(TwoWriterRace, DigitCountAndTimerAgainstResetsAndSupervision) {
  SetUpCards({{4, kUsb}});
  UseScriptedDetectors();
  std::atomic<bool> done{false};
  std::thread pipeline(PipelineWriter, std::ref(done));
  uint32_t rounds = 0;
  while (!done) {
    ResetDtmfReceive(0);
    cardcore::MeasureUsbBlock(0);  // block supervision: advances dtmf_timer, may clear the count
    const uint16_t n = g_driver.channel_table[0].dtmf_count.load();
    ASSERT_LE(n, cardcore::kDigitCapacity);
    for (uint8_t d : Digits(0)) ASSERT_EQ(d, kCode) << "a code below the count that was never written";
    const uint32_t timer = g_driver.channel_table[0].dtmf_timer.load();
    ASSERT_LE(timer, 3000u);
    ++rounds;
  }
  pipeline.join();
  EXPECT_GT(rounds, 0u);
  // The race is over: a reset and five digits leave exactly five, the timer restarted.
  ResetDtmfReceive(0);
  for (int f = 0; f < 5; ++f) {
    FillSine(Frame(0, 0), 700, 8000, 160u * f);
    g_script.next_digit[0] = kCode;
    cardcore::DataProcCard(0);
  }
  EXPECT_EQ(Digits(0), std::vector<uint8_t>(5, kCode));
  EXPECT_EQ(g_driver.channel_table[0].dtmf_timer.load(), 1u);
}

TEST(TwoWriterRace, CallerIdCountAgainstResets) {
  SetUpCards({{4, kUsb}});
  UseScriptedDetectors();
  std::atomic<bool> done{false};
  std::thread pipeline(PipelineWriter, std::ref(done));
  while (!done) {
    ResetCidReceive(0);
    const std::vector<uint8_t> b = CallerIdBytes(0);
    ASSERT_LE(b.size(), cardcore::kCallerIdCapacity);
    // Every message starts with its type byte, also right after a reset.
    if (!b.empty()) {
      ASSERT_EQ(b[0], 0x80);
    }
  }
  pipeline.join();
  ResetCidReceive(0);
  g_script.next_bytes[0] = {0x80, 0x11, 0x22};
  cardcore::DataProcCard(0);
  EXPECT_EQ(CallerIdBytes(0), (std::vector<uint8_t>{0x80, 0x11, 0x22}));
}

}  // namespace
}  // namespace pipeline_test
