// USB device open, configuration, start command and close.
#include <cstring>

#include "cardcore/cardcore.h"
#include "core/report/report.h"
#include "core/state/driver_state.h"
#include "core/usb/ch375_api.h"
#include "core/usb/usb.h"
#include "core/usb/usb_block.h"
#include "core/usb/usb_callouts.h"
#include "platform/bridge/binding.h"
#include "platform/console.h"

namespace cardcore {

namespace {

constexpr uint8_t kStartCommand[8] = {0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint32_t kUsbRoutines = 8;  // devices 0..7 get an interrupt routine

// A card found again in a new session starts unidentified, so that its
// identification record (sent after the start command) is taken as such.
// Runs before the card's interrupt routine is registered.
void ForgetUsbCard(uint32_t k) {
  CardRecord& card = g_driver.card_table[k];
  card.usb_identified.store(0);
  card.usb_id_gate.store(0, std::memory_order_relaxed);
  card.adc_pos.store(0);
  card.channel_count.store(0);
  card.type_code.store(kTypeUnknown);
  g_usb_blocks[k].fill = 0;  // the reader has stopped
  std::memset(card.input_frames, 0, sizeof(card.input_frames));
}

// After the start command's pause: every card that is still without lines, and why.
void ReportCardsWithoutLines(uint32_t used) {
  for (uint32_t i = 0; i < used && i < kMaxCards; ++i) {
    const CardRecord& card = g_driver.card_table[i];
    if (card.channel_count.load() != 0) continue;
    const int32_t k = static_cast<int32_t>(i);
    if (i >= kUsbRoutines) {
      AddReport(CARDCORE_REPORT_CARD_WITHOUT_LINES, k,
                "USB card %u was left without lines: only USB devices 0 to %u get an interrupt "
                "routine, so it cannot identify itself",
                i, kUsbRoutines - 1);
    } else if (card.usb_identified.load() == 0) {
      AddReport(CARDCORE_REPORT_CARD_WITHOUT_LINES, k,
                "USB card %u was left without lines: it sent no identification record within "
                "500 ms of the start command",
                i);
    } else {
      AddReport(CARDCORE_REPORT_CARD_WITHOUT_LINES, k,
                "USB card %u was left without lines: its identification record announced a line "
                "count that no USB card has (type %02x)",
                i, static_cast<unsigned>(card.type_code.load()));
    }
  }
}

}  // namespace

int OpenUsbDevices() {
  if (!LoadCh375Api()) {
    SetErrorText("%s", "无法加载CH372的DLL");
    plat::ConsolePrintf("%s", "无法加载CH372的DLL");
    return 0;
  }
  plat::ConsolePrintf("\n加载CH372的DLL OK!!!");

  const Ch375Api& api = g_ch375;
  g_driver.USED_card = 0;
  while (g_driver.USED_card < kMaxCards) {
    if (api.OpenDevice(g_driver.USED_card) == static_cast<intptr_t>(-1)) break;
    ++g_driver.USED_card;
  }
  const uint32_t used = g_driver.USED_card;
  if (used == 0) {
    if (const char* why = plat::BridgeStatus(Ch375Load())) {
      AddReportOnce(CARDCORE_REPORT_BRIDGE_STATUS, -1, "%s", why);
    }
    SetErrorText("%s", "Not  found usb device");
    plat::ConsolePrintf("\nNot  found usb device");
    return 0;
  }
  plat::ConsolePrintf("\nUSED_USB_CARD = %d", static_cast<int>(used));
  plat::ConsolePrintf("\nCH375GetVersion=%2x", static_cast<unsigned>(api.GetVersion()));

  for (uint32_t i = 0; i < used; ++i) ForgetUsbCard(i);

  for (uint32_t i = 0; i < used; ++i) {
    api.SetTimeoutEx(i, 2000, 2000, 1000, 2000);
    api.ResetDevice(i);
    g_usb_callouts.sleep(20);
    api.ResetInter(i);
    api.ResetAux(i);
    api.ResetRead(i);
    api.ResetWrite(i);
    g_usb_callouts.sleep(20);
    api.SetExclusive(i, 0);
    // Only the first eight devices have an interrupt routine; the others stay
    // open and counted but are never identified, so they have no lines.
    if (i < kUsbRoutines) api.SetIntRoutine(i, kUsbInterruptRoutine[i]);
    g_usb_callouts.sleep(100);
    api.SetExclusive(i, 1);
    api.SetBufUpload(i, 1);
    api.SetBufDownload(i, 1);
  }
  g_usb_callouts.sleep(100);
  return 1;
}

void start_372m() {
  const uint32_t used = g_driver.USED_card;
  plat::ConsolePrintf("\nstart_372m USED_card=%d", static_cast<int>(used));
  if (!g_ch375.WriteAuxData) {
    CloseUsbIdentification();
    return;
  }

  // One length cell for all devices: each write sends as many bytes as the
  // previous one reported written (8 while every write succeeds in full).
  // It never exceeds the command's 8 bytes, whatever the library reports.
  uint32_t length = sizeof(kStartCommand);
  for (uint32_t i = 0; i < used; ++i) {
    if (length > sizeof(kStartCommand)) length = sizeof(kStartCommand);
    if (g_ch375.WriteAuxData(i, kStartCommand, &length) != 0) {
      if (length != 0) {
        plat::ConsolePrintf("\nCH375WriteAuxData 成功,WRITE LENGTH=%d", static_cast<int>(length));
      } else {
        plat::ConsolePrintf("\nCH375WriteAuxData 失败:,writ LENGTH=%d", 0);
      }
    } else {
      plat::ConsolePrintf("\nmIndex372=%d,CH375WriteAuxData 失败", static_cast<int>(i));
    }
  }
  g_usb_callouts.sleep(500);
  // The window ends with the pause: what has not identified now has no lines.
  CloseUsbIdentification();
  ReportCardsWithoutLines(used);
}

void CloseUsbDevices() {
  const Ch375Api& api = g_ch375;
  if (!api.CloseDevice) return;
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t i = 0; i < used; ++i) {
    // The routine goes first, so that no record reaches the driver once the
    // session is over.
    if (i < 8) api.SetIntRoutine(i, nullptr);
    api.SetTimeout(i, 0xFFFFFFFF, 0xFFFFFFFF);
    api.SetBufUpload(i, 0);
    api.CloseDevice(i);
  }
}

}  // namespace cardcore
