// The pipeline against application threads that change record files and
// taps, read collected digits and reset channels while frames are processed.
// Run under the thread and address sanitizers as well.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pipeline_fixture.h"

namespace pipeline_test {
namespace {

using cardcore::DataProcCard;
namespace fs = std::filesystem;

// Runs DataProcCard(card) on its own thread until stopped.
class PipelineThread {
 public:
  explicit PipelineThread(uint32_t card) : t_([this, card] {
    while (!stop_.load()) {
      DataProcCard(card);
      frames_.fetch_add(1);
    }
  }) {}
  ~PipelineThread() { Stop(); }
  void Stop() {
    stop_ = true;
    if (t_.joinable()) t_.join();
  }
  // Waits until at least n more frames have been processed.
  void WaitFrames(uint64_t n) const {
    const uint64_t target = frames_.load() + n;
    while (frames_.load() < target) std::this_thread::yield();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> frames_{0};
  std::thread t_;
};

TEST(PipelineConcurrency, OpenCloseLoopNeverTearsRecordsNorWritesToClosedHandles) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  FillSine(Frame(0, 0), 800, 4000, 0);
  const fs::path dir = fs::temp_directory_path() / ("cardcore_loop_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path decoy = dir / "decoy";
  constexpr int kRounds = 200;
  {
    PipelineThread pipeline(0);
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(OpenRecordFile(0, (dir / (std::to_string(i) + ".gsm")).c_str()), 1);
      if (i % 4 == 0) pipeline.WaitFrames(2);
      CloseRecordFile(0);
      // The closed descriptor number is free again: an unrelated file opened
      // now usually gets it, and a late write through the old handle would
      // land there.
      const int fd = open(decoy.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ASSERT_GE(fd, 0);
      if (i % 4 == 1) pipeline.WaitFrames(2);
      close(fd);
    }
  }
  EXPECT_EQ(fs::file_size(decoy), 0u);
  uint64_t records = 0;
  for (int i = 0; i < kRounds; ++i) {
    const fs::path p = dir / (std::to_string(i) + ".gsm");
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> b(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(b.size() % 34, 0u) << p;
    for (size_t off = 0; off < b.size(); off += 34) {
      ASSERT_EQ(b[off] >> 4, 0xD) << p << " offset " << off;
      ASSERT_EQ(b[off + 33], 0xFF) << p << " offset " << off;
    }
    records += b.size() / 34;
  }
  fs::remove_all(dir);
  // Every fourth round waits for two frames after the open, the second of
  // which must have written: the loop really met the writes.
  EXPECT_GE(records, uint64_t{kRounds / 4});
}

TEST(PipelineConcurrency, NothingReachesADisconnectedTapDestination) {
  SetUpCards({{1, kUsb}});
  UseScriptedDetectors();
  uint8_t packet[136];
  void* ev = CreateCardEvent();
  int packets = 0;
  {
    PipelineThread pipeline(0);
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(ConnectMonitorTap(0, packet, ev), 1);
      if (i % 2 == 0 && WaitCardEvent(ev, 1000) == 1) ++packets;
      DisconnectMonitorTap(0);
      std::memset(packet, 0xEE, sizeof(packet));  // a late delivery would race with this
      pipeline.WaitFrames(4);
      for (uint8_t b : packet) ASSERT_EQ(b, 0xEE) << "round " << i;
      WaitCardEvent(ev, 0);  // clear a signal of the last packet before the disconnect
    }
  }
  CloseCardEvent(ev);
  EXPECT_EQ(packets, 50);
}

TEST(PipelineConcurrency, CallsForCardsOnTwoThreadsAreSerialised) {
  SetUpCards({{16, kNewerPci}, {16, kOlderPci}});
  UseScriptedDetectors();
  g_driver.audio_monitor_channel.store(3);
  g_driver.config.agc_mode = 1;
  g_driver.calls_newer_usb = 0;
  g_driver.calls_older = 0;
  for (uint32_t k = 0; k < 2; ++k) {
    for (uint32_t i = 0; i < 16; ++i) FillSine(Frame(k, i), 300 + 50 * i, 2000 + 1000 * k, 0);
  }
  std::thread a([] { for (int f = 0; f < 500; ++f) DataProcCard(0); });
  std::thread b([] { for (int f = 0; f < 500; ++f) DataProcCard(1); });
  a.join();
  b.join();
  // Each card's working frames reached its own detector calls intact.
  for (uint32_t ch = 0; ch < 32; ++ch) {
    ASSERT_EQ(g_script.dtmf_calls[ch], 500u) << "channel " << ch;
    const int16_t* in = Frame(ch / 16, ch % 16);
    for (uint32_t i = 0; i < 160; ++i) ASSERT_EQ(g_script.fsk_frame[ch][i], in[i]) << "channel " << ch;
  }
  EXPECT_EQ(g_driver.calls_newer_usb, 500u % 51);
  EXPECT_EQ(g_driver.calls_older, 500u % 51);
}

TEST(PipelineConcurrency, ReadersAndResetsMeetCollectionSafely) {
  SetUpCards({{1, kNewerPci}});
  UseScriptedDetectors();
  FillFrame(Frame(0, 0), 1000);
  // The scripted detectors give a digit and two caller-ID bytes on every frame.
  cardcore::g_pipeline_detectors.dtmf = [](int16_t, const int16_t*, int16_t) -> uint8_t { return 6; };
  cardcore::g_pipeline_detectors.fsk = [](int16_t, const int16_t*, int16_t, uint8_t* out) -> uint8_t {
    out[0] = 0x80;
    out[1] = 0x33;
    return 2;
  };
  PipelineThread pipeline(0);
  uint8_t buf[512];
  for (int i = 0; i < 2000; ++i) {
    const uint32_t n = GetDtmfDigits(0, buf, sizeof(buf));
    for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(buf[k], 6) << "index " << k;
    const uint32_t m = GetCallerIdBytes(0, buf, sizeof(buf));
    for (uint32_t k = 0; k < m; ++k) ASSERT_EQ(buf[k], k % 2 ? 0x33 : 0x80) << "index " << k;
    if (i % 50 == 0) {
      ResetDtmfReceive(0);
      ResetCidReceive(0);
    }
  }
  pipeline.Stop();
  EXPECT_LE(g_driver.channel_table[0].dtmf_count.load(), 512u);
  EXPECT_LE(g_driver.channel_table[0].fsk_count.load(), 512u);
}

}  // namespace
}  // namespace pipeline_test
