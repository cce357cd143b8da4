// Packet taps: four records per packet, alternating halves, the event, and
// the connection calls.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "pipeline_fixture.h"

namespace pipeline_test {
namespace {

using cardcore::DataProcCard;
namespace fs = std::filesystem;

TEST(MonitorTap, EveryFourthFrameHandsOverThePreviousFourRecords) {
  SetUpCards({{3, kNewerPci}});
  UseScriptedDetectors();
  const fs::path file = fs::temp_directory_path() / ("cardcore_tap_" + std::to_string(getpid()) + ".gsm");
  uint8_t packet[136];
  void* ev = CreateCardEvent();
  ASSERT_NE(ev, nullptr);
  ASSERT_EQ(ConnectMonitorTap(2, packet, ev), 1);
  ASSERT_EQ(OpenRecordFile(2, file.c_str()), 1);  // the file gets the same records
  const auto& tap = g_driver.channel_table[2].monitor_tap;
  std::vector<uint8_t> packets;
  for (int f = 0; f < 16; ++f) {
    FillSine(Frame(0, 2), 600, 3000, 160u * f);
    g_driver.channel_table[2].hook_history.store(f % 2 ? 0xFFFFFFFFu : 0u);  // vary the flag byte too
    DataProcCard(0);
    const bool signalled = WaitCardEvent(ev, 0) == 1;
    ASSERT_EQ(signalled, f % 4 == 3) << "frame " << f;
    if (!signalled) continue;
    packets.insert(packets.end(), packet, packet + 136);
    const int k = f / 4;  // packet k was assembled in half A for even k, half B for odd k
    const uint8_t* half = k % 2 == 0 ? tap.half_a : tap.half_b;
    EXPECT_EQ(std::memcmp(half, packet, 136), 0) << "packet " << k;
    EXPECT_EQ(tap.half, k % 2 == 0 ? 0xFFu : 0u) << "packet " << k;
    EXPECT_EQ(tap.fill, 0u);
  }
  CloseRecordFile(2);
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> recorded(std::istreambuf_iterator<char>(in), {});
  fs::remove(file);
  ASSERT_EQ(recorded.size(), 16u * 34);
  EXPECT_EQ(packets, recorded);
  EXPECT_EQ(WaitCardEvent(ev, 0), 0);  // auto-reset: one signal per packet
  DisconnectMonitorTap(2);
  CloseCardEvent(ev);
}

TEST(MonitorTap, TapAloneEncodesOnlyItsChannel) {
  SetUpCards({{2, kUsb}});
  UseScriptedDetectors();
  uint8_t packet[136] = {};
  void* ev = CreateCardEvent();
  ASSERT_EQ(ConnectMonitorTap(0, packet, ev), 1);
  for (int f = 0; f < 4; ++f) DataProcCard(0);
  ASSERT_EQ(WaitCardEvent(ev, 0), 1);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(packet[34 * r] >> 4, 0xD) << "record " << r;
    EXPECT_EQ(packet[34 * r + 33], 0xFF) << "record " << r;
  }
  EXPECT_EQ(g_driver.channel_table[1].monitor_tap.fill, 0u);  // the other line is not tapped
  CloseCardEvent(ev);
}

TEST(MonitorTap, ConnectRefusesBadArgumentsAndRestartsAtHalfA) {
  SetUpCards({{2, kNewerPci}});
  UseScriptedDetectors();
  uint8_t packet[136];
  void* ev = CreateCardEvent();
  EXPECT_EQ(ConnectMonitorTap(2, packet, ev), 0);  // not in use
  EXPECT_EQ(ConnectMonitorTap(256, packet, ev), 0);
  EXPECT_EQ(ConnectMonitorTap(0, nullptr, ev), 0);
  EXPECT_EQ(ConnectMonitorTap(0, packet, nullptr), 0);
  EXPECT_EQ(g_driver.channel_table[0].monitor_tap.enabled.load(), 0u);

  ASSERT_EQ(ConnectMonitorTap(0, packet, ev), 1);
  for (int f = 0; f < 6; ++f) DataProcCard(0);  // one packet, then two records into half B
  ASSERT_EQ(WaitCardEvent(ev, 0), 1);
  ASSERT_EQ(ConnectMonitorTap(0, packet, ev), 1);  // reconnect: half A, empty
  for (int f = 0; f < 3; ++f) DataProcCard(0);
  EXPECT_EQ(WaitCardEvent(ev, 0), 0);
  DataProcCard(0);
  EXPECT_EQ(WaitCardEvent(ev, 0), 1);
  EXPECT_EQ(g_driver.channel_table[0].monitor_tap.half, 0xFFu);
  CloseCardEvent(ev);
}

TEST(MonitorTap, DisconnectAndClosingTheEventStopEveryDelivery) {
  SetUpCards({{1, kNewerPci}});
  UseScriptedDetectors();
  uint8_t packet[136];
  std::memset(packet, 0xEE, sizeof(packet));
  void* ev = CreateCardEvent();
  ASSERT_EQ(ConnectMonitorTap(0, packet, ev), 1);
  DisconnectMonitorTap(0);
  for (int f = 0; f < 8; ++f) DataProcCard(0);
  EXPECT_EQ(WaitCardEvent(ev, 0), 0);
  for (uint8_t b : packet) ASSERT_EQ(b, 0xEE);

  ASSERT_EQ(ConnectMonitorTap(0, packet, ev), 1);
  CloseCardEvent(ev);  // frees the event: the tap must let go of it
  EXPECT_EQ(g_driver.channel_table[0].monitor_tap.enabled.load(), 0u);
  for (int f = 0; f < 8; ++f) DataProcCard(0);  // under ASan: no use of the freed event
  for (uint8_t b : packet) ASSERT_EQ(b, 0xEE);
  DisconnectMonitorTap(256);  // refused quietly
}

}  // namespace
}  // namespace pipeline_test
