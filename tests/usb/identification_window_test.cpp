// The identification window of a USB session start: an identification record
// that arrives around the end of the start command's pause, while the
// channels are being numbered, must leave the card either numbered with its
// lines or without lines for the session, never with lines that were not
// numbered (which would give two cards the same channels). The arrival is
// swept across the window, microseconds apart, over many session starts.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cardcore/cardcore.h"
#include "core/state/driver_state.h"
#include "core/usb/usb_callouts.h"
#include "usb_test_util.h"

namespace {

using cardcore::g_driver;
using usbtest::UsbDouble;
using Clock = std::chrono::steady_clock;

std::atomic<int64_t> g_mark{0};  // 1 ms before the start command's pause returns (ns); 0 before

int64_t Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The transport's pauses take no time, but for the last millisecond of the
// start command's pause, in which card 1 identifies (4 lines).
void Pause(uint32_t ms) {
  if (ms != 500) return;
  const int64_t mark = Now();
  g_mark = mark;
  UsbDouble::SendRecord(1, {'C', 0, '9', 0, '0', '4', 0, 0});
  while (Now() < mark + 1000000) {
  }
}

TEST(UsbIdentificationWindow, ALateCardIsNumberedOrStaysWithoutLinesWhereverItsRecordLands) {
  setenv("CARDCORE_AUDIO", "none", 1);
  usbtest::ResetUsbState();
  UsbDouble::Install(2);
  cardcore::g_usb_callouts.sleep = &Pause;
  int numbered = 0, lineless = 0;
  // Card 0 (16 lines) identifies from 1 ms before the end of the pause to
  // 4 ms after it, in 25 us steps: before, while and after the channels are
  // numbered and the session is set going.
  for (int step = 0; step < 200; ++step) {
    const int64_t delay_ns = step * 25000;
    SCOPED_TRACE("identification " + std::to_string(delay_ns / 1000 - 1000) + " us after the pause");
    g_mark = 0;
    std::thread late([delay_ns] {
      while (g_mark.load() == 0) std::this_thread::yield();
      const int64_t at = g_mark.load() + delay_ns;
      while (Now() < at) {
      }
      UsbDouble::SendRecord(0, {'C', 0, '9', 0, '1', '6', 0, 0});
    });
    ASSERT_EQ(BeginCard(0, 0), 1);
    late.join();
    const cardcore::CardRecord& c0 = g_driver.card_table[0];
    const cardcore::CardRecord& c1 = g_driver.card_table[1];
    const uint32_t total = GetTotalChannels();
    if (c0.channel_count.load() == 16) {
      ++numbered;
      EXPECT_EQ(total, 20u);
      EXPECT_EQ(c0.start_ch.load(), 0);
      EXPECT_EQ(c1.start_ch.load(), 16);
    } else {
      ++lineless;
      EXPECT_EQ(c0.channel_count.load(), 0);
      EXPECT_EQ(c0.usb_identified.load(), 0);
      EXPECT_EQ(total, 4u);
      EXPECT_EQ(c1.start_ch.load(), 0);
    }
    EXPECT_EQ(c1.channel_count.load(), 4);
    EXPECT_EQ(total, uint32_t{c0.channel_count.load()} + c1.channel_count.load()) << "lines that were never numbered";
    EndCard();
    if (::testing::Test::HasFailure()) break;
  }
  // The sweep reached both sides of the window.
  EXPECT_GT(numbered, 0);
  EXPECT_GT(lineless, 0);
  UsbDouble::Uninstall();
}

}  // namespace
