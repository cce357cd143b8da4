// The reader thread: polls while the library's thread delivers records, ends
// and is joined at stop, and starts again for a later session.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/usb/usb.h"
#include "support/wait_for.h"
#include "usb_test_util.h"

namespace {

using cardcore::g_driver;
using testsupport::WaitFor;
using usbtest::UsbDouble;

size_t Processed() { return UsbDouble::CallsStartingWith("DataProcCard(0)").size(); }
size_t Queries() { return UsbDouble::CallsStartingWith("QueryBufUpload").size(); }

// Plays the library's thread: a block and a reading record every 2 ms.
class FakeCard {
 public:
  FakeCard() : thread_([this] { Run(); }) {}
  ~FakeCard() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    uint8_t v = 1;
    while (!stop_) {
      UsbDouble::Upload(0, std::vector<uint8_t>(1280, v));
      UsbDouble::SendRecord(0, {v, v, v, v, 0, 0, 0, 0});
      ++v;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(UsbReaderThread, PollsWhileRecordsArriveAndStopsJoinedThenStartsAgain) {
  usbtest::ResetUsbState();
  UsbDouble::Install(1);
  ASSERT_EQ(cardcore::OpenUsbDevices(), 1);
  g_driver.total_channels.store(4);

  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    UsbDouble::ClearCalls();
    ASSERT_TRUE(UsbDouble::SendRecord(0, {'C', 0, '9', 0, '0', '4', 0, 0}));
    {
      FakeCard card;
      ASSERT_TRUE(cardcore::StartUsbCommThread());
      ASSERT_TRUE(cardcore::StartUsbCommThread());  // already running: no second reader
      // 16 reading records make one measurement.
      EXPECT_TRUE(WaitFor([] { return Processed() >= 5 && !UsbDouble::CallsStartingWith("Measure").empty(); }))
          << Processed() << " blocks processed";
      cardcore::StopUsbCommThread();
    }
    // Joined: nothing polls any more.
    const size_t queries = Queries(), processed = Processed();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Queries(), queries);
    EXPECT_EQ(Processed(), processed);
    EXPECT_EQ(g_driver.card_table[0].channel_count.load(), 4);
    // Every block read was one whole 1280-byte block.
    for (auto& r : UsbDouble::CallsStartingWith("ReadData")) EXPECT_EQ(r, "ReadData(0,1280)->1280");

    // A new session forgets the card until it identifies again.
    cardcore::CloseUsbDevices();
    ASSERT_EQ(cardcore::OpenUsbDevices(), 1);
    EXPECT_EQ(g_driver.card_table[0].channel_count.load(), 0);
  }
  cardcore::StopUsbCommThread();  // not running: nothing to do
  UsbDouble::Uninstall();
}

}  // namespace
