// USB sessions on the simulated cards: identification, numbering, audio on the
// right channel, line supervision, and a second session after the first.
//
// The simulator reads its scenario once per process, so every case runs in a
// child process of its own (death-test style "threadsafe" re-runs the binary).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/state/driver_state.h"
#include "support/sim_env.h"
#include "support/wait_for.h"

namespace {

using cardcore::g_driver;

struct Card {
  uint8_t lines, type_code;
};

struct SimCase {
  const char* file;
  std::vector<Card> cards;
  uint32_t tone_channel;    // hears the tone; every other channel is silent
  uint32_t offhook_channel; // goes off-hook; every other channel stays on-hook
  int sessions;
  uint32_t settle_ms;       // run this long before looking (faults scheduled after the start)
};

void PrintTo(const SimCase& c, std::ostream* os) { *os << c.file; }

int g_failures = 0;
void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++g_failures;
}

uint16_t Voice(uint32_t ch) {
  LineStatus s{};
  return GetLineStatus(ch, &s) ? s.VoiceActiveValue : 0;
}

// Waits (generously, for a loaded machine) until the tone and the off-hook
// have shown up.
bool WaitForLines(const SimCase& c) {
  return testsupport::WaitFor(
      [&] { return Voice(c.tone_channel) > 1000 && IsOnHook(c.offhook_channel) == 0; }, 10000, 10);
}

int RunSessions(const SimCase& c) {
  testsupport::UseSimulator(std::string(CARDCORE_SOURCE_DIR "/tests/usb/data/") + c.file);
  for (int session = 0; session < c.sessions; ++session) {
    const std::string tag = "session " + std::to_string(session) + ": ";
    if (BeginCard(0, 0) != 1) Fail(tag + "BeginCard did not return 1");
    if (GetUsedCard() != c.cards.size()) Fail(tag + "USED_card " + std::to_string(GetUsedCard()));
    uint32_t total = 0;
    for (size_t k = 0; k < c.cards.size() && k < 16; ++k) {
      const auto& card = g_driver.card_table[k];
      if (card.channel_count.load() != c.cards[k].lines || card.type_code.load() != c.cards[k].type_code)
        Fail(tag + "card " + std::to_string(k) + ": lines " + std::to_string(card.channel_count.load()) + " type " +
             std::to_string(card.type_code.load()));
      if (card.start_ch.load() != total) Fail(tag + "card " + std::to_string(k) + " start_ch " + std::to_string(card.start_ch.load()));
      total += c.cards[k].lines;
    }
    if (GetTotalChannels() != total) Fail(tag + "total channels " + std::to_string(GetTotalChannels()));
    std::this_thread::sleep_for(std::chrono::milliseconds(c.settle_ms));

    if (!WaitForLines(c)) {
      Fail(tag + "tone or off-hook not seen: voice " + std::to_string(Voice(c.tone_channel)) + ", on-hook " +
           std::to_string(IsOnHook(c.offhook_channel)));
    }
    for (uint32_t ch = 0; ch < total; ++ch) {
      if (ch != c.tone_channel && Voice(ch) > 200) Fail(tag + "channel " + std::to_string(ch) + " hears " +
                                                        std::to_string(Voice(ch)));
      if (ch != c.offhook_channel && IsOnHook(ch) != 1) Fail(tag + "channel " + std::to_string(ch) + " off-hook");
    }
    if (EndCard() != 1) Fail(tag + "EndCard did not return 1");
  }
  return g_failures == 0 ? 0 : 1;
}

class UsbSimTest : public ::testing::TestWithParam<SimCase> {};

TEST_P(UsbSimTest, CardsIdentifyAndDeliverEachLineOnItsChannel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A data race report in the child must end it with a failure.
  const char* tsan = std::getenv("TSAN_OPTIONS");
  setenv("TSAN_OPTIONS", (std::string(tsan ? tsan : "") + " halt_on_error=1").c_str(), 1);
  const SimCase c = GetParam();
  EXPECT_EXIT(std::_Exit(RunSessions(c)), ::testing::ExitedWithCode(0), "") << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    Cards, UsbSimTest,
    ::testing::Values(SimCase{"usb_16.toml", {{16, 0x90}}, 13, 6, 1, 0},
                      SimCase{"usb_8.toml", {{8, 0x98}}, 5, 2, 1, 0},
                      SimCase{"usb_4.toml", {{4, 0x94}}, 1, 3, 1, 0},
                      SimCase{"usb_2.toml", {{2, 0x92}}, 1, 0, 1, 0},
                      SimCase{"usb_1.toml", {{1, 0x91}}, 0, 0, 1, 0},
                      // Two sessions in a row: stop, then start again.
                      SimCase{"usb_three_cards.toml", {{16, 0x90}, {8, 0x98}, {4, 0x94}}, 27, 23, 2, 0},
                      // Failed and short reads lose no alignment: every line stays on its channel.
                      SimCase{"usb_read_faults.toml", {{4, 0x94}}, 1, 3, 1, 900},
                      // A late card and one of an unknown line count have no lines.
                      SimCase{"usb_odd_cards.toml", {{0, 0xFF}, {0, 0x90}, {4, 0x94}}, 2, 0, 1, 0}),
    [](const ::testing::TestParamInfo<SimCase>& p) {
      std::string n = p.param.file;
      return n.substr(0, n.find('.'));
    });

}  // namespace
