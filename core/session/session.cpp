// Session start and stop: settings, discovery (USB first, PCI only when there
// is no USB card), channel numbering and start values, codec, A-law and audio
// machinery, then the transport that lets the cards run.
#include "core/session/session.h"

#include <cstring>

#include "cardcore/cardcore.h"
#include "core/audio/audio_monitor.h"
#include "core/cards/card_family.h"
#include "core/cid/calls.h"
#include "core/dsp/alaw.h"
#include "core/dsp/dtmf.h"
#include "core/dsp/fsk.h"
#include "core/dsp/pipeline.h"
#include "core/dsp/record.h"
#include "core/line/line.h"
#include "core/pci/pci.h"
#include "core/report/report.h"
#include "core/session/config.h"
#include "core/state/driver_state.h"
#include "core/session/transport.h"
#include "core/usb/usb.h"
#include "platform/console.h"
#include "platform/files.h"

namespace cardcore {
namespace {

// The steps both buses share once the channels are numbered: channel start
// values, A-law table, codecs, audio monitor, channel-type report.
void StartProcessing() {
  InitChannelTable();
  BuildAlawTable();
  DataProcInitial();
  plat::ConsolePrintf("\nDataProcInitial OK");
  // A failed audio start leaves its text in error_text; the cards run without sound.
  OnAudioThreadStart();
  plat::ConsolePrintf("\nOnAudioThreadStart OK");
  ReportChannelTypes();
}

}  // namespace

void InitChannelTable() {
  // A record file still open (opened after the last EndCard) is closed, not
  // forgotten: the session starts with none open and leaks no descriptor.
  CloseAllRecordFiles();
  const uint32_t total = ChannelsInUse();
  for (uint32_t ch = 0; ch < total; ++ch) ResetChannel(ch);
  g_driver.audio_monitor_channel.store(kNoMonitorChannel);
  g_driver.playback_handle.reset(plat::kInvalidFile);
}

void ResetChannel(uint32_t ch) {
  if (ch >= kMaxChannels) return;
  ChannelState& c = g_driver.channel_table[ch];
  c.hook_history.store(0xFFFFFFFFu);
  c.dtmf_count.reset(0);
  for (auto& b : c.fsk_bytes) b.store(0);
  c.fsk_count.reset(0);
  c.ring_by_swing.store(0);
  c.ring_by_level.store(0);
  c.ring_history.store(0);
  c.voice_threshold = kVoiceThresholdStart;
  c.monitor_tap.enabled.store(0);
  c.voice_history.store(0);
  c.voice_seen = 0;
  FskReset(ch);
  DtmfInit(&g_driver.dtmf_state[ch]);
  c.dtmf_block_len.store(kDtmfBlockShort);
  c.offhook_ticks.store(0);
  c.dtmf_timer.reset(0);
  c.open_history.store(1);
  c.rx_blank_countdown.reset(0);
}

int StartPciSession(int /*first*/, int /*second*/) {
  MeasureCountPerUs();
  NumberChannels();
  QuietCardInterrupts();  // before the channels are prepared
  StartProcessing();
  HookCardInterrupts();
  Start_cpu();
  OpenWatchdogTimer();  // a timer that cannot be opened leaves "\nCannot open Timer"
  return 1;
}

int StartUsbSession(int /*first*/, int /*second*/) {
  // The closing pause of the start command is the window in which every
  // card's identification record sets its channel_count and type_code.
  start_372m();
  NumberChannels();
  StartProcessing();
  if (!StartUsbCommThread()) plat::ConsolePrintf("Cannot create hUSB_Comm_Threadd\n");
  return 1;
}

int StopPciSession() {
  HaltCardProcessors();
  g_driver.session_begun = 0;
  CloseTimers();
  StopAudioMonitor();
  // The interrupts stay registered until here, so blocks may still be
  // processed while the timers and the audio monitor stop.
  UnhookCardInterrupts();
  return 1;
}

int StopUsbSession() {
  // The reader thread is ended and joined first, so it never polls closed devices.
  StopUsbCommThread();
  CloseUsbDevices();
  CloseTimers();
  StopAudioMonitor();
  return 1;
}

const Transport kTransports[2] = {
    {CardBus::kUsb, OpenUsbDevices, StartUsbSession, StopUsbSession, "Can't find USB device"},
    {CardBus::kPci, FindPciCards, StartPciSession, StopPciSession, "Can't find PCI CARD"},
};

}  // namespace cardcore

using cardcore::g_driver;

extern "C" int BeginCard(int32_t first, int32_t second) {
  if (g_driver.session_begun) return 0;
  g_driver.session_begun = 1;
  cardcore::CallsBeginSession();
  cardcore::SetErrorText(" ");
  cardcore::ClearReports();
  cardcore::ReadCardConfig();

  for (const cardcore::Transport& t : cardcore::kTransports) {
    if (t.find()) {
      t.start(first, second);
      g_driver.active_transport = &t;
      return 1;
    }
    plat::ConsolePrintf("\n%s", t.not_found);
    cardcore::SetErrorText("%s", t.not_found);
  }
  g_driver.USED_card = 0;
  g_driver.total_channels.store(0);
  return 1;
}

extern "C" int EndCard(void) {
  if (g_driver.active_transport != nullptr) g_driver.active_transport->stop();
  // The cards are stopped: every record file is complete up to its last
  // frame, and is closed here rather than left open into the next session.
  cardcore::CloseAllRecordFiles();
  // Idle again on either bus: the next BeginCard starts afresh.
  g_driver.active_transport = nullptr;
  g_driver.session_begun = 0;
  return 1;
}

extern "C" uint32_t GetErrorText(char* buffer) {
  if (buffer == nullptr) return 0;
  const size_t n = strnlen(g_driver.error_text, sizeof(g_driver.error_text) - 1);
  std::memcpy(buffer, g_driver.error_text, n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n + 1);
}
