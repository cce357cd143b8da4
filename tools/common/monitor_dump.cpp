#include "tools/common/monitor_dump.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "cardcore/cardcore.h"
#include "core/dsp/record.h"
#include "core/state/driver_state.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/sync.h"

namespace tools {
namespace {

uint8_t g_dump_buffer[kMonitorPacketSize];
// Never destroyed: the dump thread may still wait on it while the process exits.
plat::Event* const hMonotorEvent = new plat::Event(/*manual_reset=*/false, /*initially_set=*/false);
std::thread hNetMonitorThread;
// The channel connected by ConnectMonitorDump, or kNoChannel.
constexpr uint32_t kNoChannel = 0xFFFFFFFFu;
std::atomic<uint32_t> g_channel{kNoChannel};

// Through the tap interface, under the connected channel's lock; without one
// (a tap connected directly with ConnectMonitorTap) unguarded.
void CopyPacket(uint8_t* packet) {
  static_assert(kMonitorPacketSize == cardcore::kTapPacketSize);
  cardcore::CopyTapPacket(g_channel.load(), g_dump_buffer, packet);
}

void MonitorDumpThread() noexcept {
  uint8_t packet[kMonitorPacketSize];
  char text[1024];
  for (;;) {
    if (!hMonotorEvent->Wait(plat::kInfinite)) continue;
    CopyPacket(packet);
    const size_t n = FormatMonitorDump(packet, text, sizeof(text));
    plat::ConsoleWrite(std::string_view(text, n));
  }
}

}  // namespace

size_t FormatMonitorDump(const uint8_t* packet, char* out, size_t room) {
  static constexpr char kHeader[] = "\n The 4*34 Monitor Data:\n";
  size_t n = 0;
  auto append = [&](const char* s, size_t len) {
    const size_t take = len < room - 1 - n ? len : room - 1 - n;
    std::memcpy(out + n, s, take);
    n += take;
  };
  append(kHeader, sizeof(kHeader) - 1);
  for (uint32_t i = 0; i < kMonitorPacketSize; ++i) {
    char field[8];
    const int w = std::snprintf(field, sizeof(field), "%4x", static_cast<unsigned>(packet[i]));
    append(field, static_cast<size_t>(w));
  }
  out[n] = '\0';
  return n;
}

void StartMonitorDump() {
  // The event is a static object: its creation cannot fail.
  try {
    hNetMonitorThread = std::thread(MonitorDumpThread);
    hNetMonitorThread.detach();  // never stopped: it ends with the process
  } catch (const std::system_error&) {
    plat::ConsolePrintf("Cannot create hNetMonitorThread\n");
    plat::Getch();
  }
}

uint8_t* MonitorDumpBuffer() { return g_dump_buffer; }
void* MonitorDumpEvent() { return hMonotorEvent; }

int ConnectMonitorDump(uint32_t channel) {
  if (channel >= cardcore::kMaxChannels) return 0;
  // One channel at a time: connecting another one moves the dump to it.
  const uint32_t old = g_channel.load();
  if (old != kNoChannel && old != channel) DisconnectMonitorTap(old);
  g_channel.store(channel);
  return ConnectMonitorTap(channel, g_dump_buffer, hMonotorEvent);
}

}  // namespace tools
