// Start values of the channels in use; channels beyond them are left alone.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cardcore/cardcore.h"

#include "core/state/driver_state.h"
#include "core/session/session.h"

namespace cardcore {
namespace {

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

void Dirty(uint32_t ch) {
  ChannelState& c = g_driver.channel_table[ch];
  c.hook_history.store(0x12345678u);
  c.open_history.store(0);
  c.ring_history.store(0xFFu);
  c.ring_by_level.store(7);
  c.ring_by_swing.store(7);
  c.offhook_ticks.store(9);
  c.dtmf_block_len.store(160);
  c.rx_blank_countdown.reset(33);
  c.voice_threshold = 1;
  c.voice_history.store(0xF0F0u);
  c.dtmf_count.reset(5);
  c.dtmf_timer.reset(77);
  for (auto& b : c.fsk_bytes) b.store(0xAB);
  c.fsk_count.reset(12);
  // A record file left open: the start closes it rather than forgetting it.
  const std::string path = "/tmp/cardcore_init_" + std::to_string(getpid()) + "_" + std::to_string(ch) + ".gsm";
  ASSERT_EQ(OpenRecordFile(ch, path.c_str()), 1);
  std::remove(path.c_str());
  c.monitor_tap.enabled.store(1);
  c.adc_max = 3;
  std::memset(static_cast<void*>(&g_driver.dtmf_state[ch]), 0x5A, sizeof(DtmfState));
  std::memset(static_cast<void*>(&g_driver.fsk_state[ch]), 0x5A, sizeof(FskDecoderState));
}

TEST(InitChannelTableTest, GivesEveryChannelInUseItsStartValues) {
  static_assert(sizeof(DtmfState) <= 4096 && sizeof(FskDecoderState) <= 4096);
  uint8_t dirt[4096];
  std::memset(dirt, 0x5A, sizeof(dirt));
  const int fds_before = OpenDescriptors();
  for (uint32_t ch = 0; ch < 4; ++ch) Dirty(ch);
  ASSERT_EQ(OpenDescriptors(), fds_before + 4);
  g_driver.total_channels.store(3);
  g_driver.audio_monitor_channel.store(2);
  g_driver.playback_handle.reset(9);
  InitChannelTable();

  for (uint32_t ch = 0; ch < 3; ++ch) {
    const ChannelState& c = g_driver.channel_table[ch];
    SCOPED_TRACE("channel " + std::to_string(ch));
    EXPECT_EQ(c.hook_history.load(), 0xFFFFFFFFu);
    EXPECT_EQ(c.open_history.load(), 1u);
    EXPECT_EQ(c.ring_history.load(), 0u);
    EXPECT_EQ(c.ring_by_level.load(), 0);
    EXPECT_EQ(c.ring_by_swing.load(), 0);
    EXPECT_EQ(c.offhook_ticks.load(), 0);
    EXPECT_EQ(c.dtmf_block_len.load(), 120);
    EXPECT_EQ(c.rx_blank_countdown.load(), 0);
    EXPECT_EQ(c.voice_threshold, 150);
    EXPECT_EQ(c.voice_history.load(), 0u);
    EXPECT_EQ(c.dtmf_count.load(), 0);
    EXPECT_EQ(c.dtmf_timer.load(), 0u);
    for (const auto& b : c.fsk_bytes) ASSERT_EQ(b.load(), 0);
    EXPECT_EQ(c.fsk_count.load(), 0);
    EXPECT_EQ(c.record_handle.load(), nullptr);
    EXPECT_EQ(c.monitor_tap.enabled.load(), 0u);
    EXPECT_EQ(c.adc_max, 3) << "not a start value: left as it was";
    // The detectors' states were reset (they no longer hold the dirt pattern).
    EXPECT_NE(std::memcmp(&g_driver.fsk_state[ch], dirt, sizeof(FskDecoderState)), 0);
    EXPECT_NE(std::memcmp(static_cast<const void*>(&g_driver.dtmf_state[ch]), dirt, sizeof(DtmfState)), 0);
  }
  const ChannelState& beyond = g_driver.channel_table[3];
  EXPECT_EQ(beyond.hook_history.load(), 0x12345678u);
  EXPECT_EQ(beyond.fsk_count.load(), 12);
  // Every record file is closed, beyond the channels in use too: the session
  // starts with none open and no descriptor is left behind.
  EXPECT_EQ(beyond.record_handle.load(), nullptr);
  EXPECT_EQ(OpenDescriptors(), fds_before);
  EXPECT_EQ(std::memcmp(&g_driver.fsk_state[3], dirt, sizeof(FskDecoderState)), 0);

  EXPECT_EQ(g_driver.audio_monitor_channel.load(), kNoMonitorChannel);
  EXPECT_EQ(g_driver.playback_handle.load(), plat::kInvalidFile);
}

}  // namespace
}  // namespace cardcore
