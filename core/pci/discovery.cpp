// PCI card discovery, identification, interrupt hooking and processor start.
// All of it runs on the application thread during the session start and stop.
#include <cstring>

#include "cardcore/cardcore.h"
#include "core/cards/card_family.h"
#include "core/pci/card_ports.h"
#include "core/pci/ch365_api.h"
#include "core/pci/pci.h"
#include "core/report/report.h"
#include "core/state/driver_state.h"
#include "platform/bridge/binding.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace cardcore {
namespace {

constexpr int kTextAttempts = 4;
constexpr size_t kTextSize = 32;

// A newer card answers the text request with "CN..." or "EN...".
bool IsValidCardText(const uint8_t* text) {
  return (text[0] == 'C' || text[0] == 'E') && text[1] == 'N';
}

// Resets card j and asks for its identification text, at most four times.
// A valid text sets the line count and, for a line count of a newer type,
// the type code.
void IdentifyByText(uint32_t j) {
  CardRecord& card = g_driver.card_table[j];
  plat::ConsolePrintf("\n\nTX4400 Reset Card %d", static_cast<int>(j));
  g_ch365.SetA15_A8(j, kControlIdle);
  plat::Sleep(1);
  for (int attempt = 1; attempt <= kTextAttempts; ++attempt) {
    g_ch365.SetA15_A8(j, kControlReset);
    g_ch365.SetA15_A8(j, kControlIdle);
    uint8_t text[kTextSize] = {};
    for (uint8_t i = 0; i < 16; ++i) text[i] = i;
    g_ch365.WriteIoByte(j, card.io_base + kTextRequestPort, 18);
    g_ch365.AccessBlock(j, kModeIoRead, card.io_base, text, kTextSize);
    text[15] = 0;  // prints at most 15 characters
    if (IsValidCardText(text)) {
      plat::ConsolePrintf("\nCard_VertionBuffer=%s!!!", reinterpret_cast<const char*>(text));
      const int lines = 10 * (text[4] - 48) + (text[5] - 48);
      card.channel_count.store(static_cast<uint8_t>(lines & 0xFF));
      card.type_code.store(NewerTypeForLines(card.channel_count.load()));
      plat::ConsolePrintf("\nCard %d Reset times=%d", static_cast<int>(j), attempt);
      return;
    }
    plat::ConsolePrintf("\nCard is not a TX4400\n");
    for (int i = 0; i < 16; ++i) plat::ConsolePrintf("%x,", text[i]);
    plat::ConsolePrintf("\nCard %d Reset times=%d", static_cast<int>(j), attempt);
  }
}

}  // namespace

int FindPciCards() {
  if (!LoadCh365Api()) {
    SetErrorText("\nLoad DLL Error");
    plat::ConsolePrintf("\nLoad CH365DLL Error");
    plat::Getch();
    return 0;
  }
  plat::ConsolePrintf("\n\nLoad CH365DLL OK!");

  g_driver.USED_card = 0;
  while (g_driver.USED_card < kMaxCards) {
    if (g_ch365.OpenDevice(g_driver.USED_card, 1, 1) == -1) break;
    g_driver.USED_card += 1;
  }
  if (g_driver.USED_card == 0) {
    if (const char* why = plat::BridgeStatus(Ch365Load())) {
      AddReportOnce(CARDCORE_REPORT_BRIDGE_STATUS, -1, "%s", why);
    }
    SetErrorText("Not  found PCI card");
    plat::ConsolePrintf("\nNot  found PCI card");
    return 0;
  }
  plat::ConsolePrintf("\nUSEDCARD = %d", static_cast<int>(g_driver.USED_card));

  const uint32_t used = g_driver.USED_card;
  for (uint32_t j = 0; j < used; ++j) {
    CardRecord& card = g_driver.card_table[j];
    g_ch365.GetIoBaseAddr(j, &card.io_base);
    g_ch365.GetMemBaseAddr(j, &card.mem_base);
  }
  for (uint32_t j = 0; j < used; ++j) g_driver.card_table[j].type_code.store(kTypeUnknown);

  for (uint32_t j = 0; j < used; ++j) IdentifyByText(j);

  for (uint32_t j = 0; j < used; ++j) {
    CardRecord& card = g_driver.card_table[j];
    if (card.type_code.load() != kTypeUnknown) continue;
    const uint8_t id = ReadCardId(j);
    const uint8_t lines = OlderLinesForIdByte(id);
    if (lines != 0) {
      card.channel_count.store(lines);
      card.type_code.store(id);
    } else if (card.channel_count.load() == 0) {
      AddReport(CARDCORE_REPORT_CARD_WITHOUT_LINES, static_cast<int32_t>(j),
                "PCI card %u was left without lines: it gave no identification text in %d attempts "
                "and its identification byte %02x is not a known one",
                j, kTextAttempts, id);
    }
  }

  plat::ConsolePrintf("\n");
  for (uint32_t j = 0; j < used; ++j) {
    const CardRecord& card = g_driver.card_table[j];
    plat::ConsolePrintf("\ncard%d channels=%d,Type=%x", static_cast<int>(j),
                        static_cast<int>(card.channel_count.load()), static_cast<unsigned>(card.type_code.load()));
  }
  return 1;
}

uint8_t ReadCardId(uint32_t card) {
  const uint32_t io = g_driver.card_table[card].io_base;
  uint8_t bytes[8] = {};
  g_ch365.WriteIoByte(card, io + kRewindPort, 0);
  g_ch365.AccessBlock(card, kModeIoRead, io + kIdWindow, bytes, sizeof(bytes));
  uint8_t id = 0;
  for (int i = 0; i < 8; ++i) id = static_cast<uint8_t>(id | ((bytes[i] & 1u) << i));
  return id;
}

void HookCardInterrupts() {
  // The entry table is a constant: nothing to fill at run time.
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t i = 0; i < used; ++i) {
    const CardRecord& card = g_driver.card_table[i];
    uint8_t ignored = 0;
    g_ch365.AccessBlock(i, kModeIoReadOnce, card.io_base + kIdWindow, &ignored, 1);
    if (!TraitsOfType(card.type_code.load()).has_processor) {
      ArmOlderInterrupt(i, card.io_base);
      CH365_INT_COMMAND command{};
      command.function = kModeIoReadOnce;
      command.address = card.io_base + kIdWindow;
      command.length = 1;
      g_ch365.WriteIntCommand(i, &command, 1);
      std::memset(&command, 0, sizeof(command));
    }
    g_ch365.SetIntRoutine(i, kCardInterrupt[i]);
  }
}

void QuietCardInterrupts() {
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t k = 0; k < used; ++k) {
    if (g_ch365.WriteIoByte == nullptr) break;
    const uint32_t port = g_driver.card_table[k].io_base + kControlPort;
    g_ch365.WriteIoByte(k, port, 0);
    g_ch365.WriteIoByte(k, port, 0);
  }
}

void HaltCardProcessors() {
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t k = 0; k < used; ++k) {
    if (TraitsOfType(g_driver.card_table[k].type_code.load()).has_processor && g_ch365.SetA15_A8 != nullptr) {
      g_ch365.SetA15_A8(k, kControlReset);  // the 0x20 line up halts the processor
    }
  }
}

void Start_cpu() {
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t i = 0; i < used; ++i) {
    if (!TraitsOfType(g_driver.card_table[i].type_code.load()).has_processor) continue;
    g_ch365.SetA15_A8(i, kControlRun);
    plat::ConsolePrintf("\nStart_cpu()");
  }
}

void UnhookCardInterrupts() {
  const uint32_t used = g_driver.USED_card < kMaxCards ? g_driver.USED_card : kMaxCards;
  for (uint32_t i = 0; i < used; ++i) {
    g_ch365.WriteIoByte(i, g_driver.card_table[i].io_base + kControlPort, 0);
    g_ch365.SetIntRoutine(i, nullptr);
  }
  // The bridge returns from removing a routine only once a running call of
  // it has finished, so no block arms another ADC tick from here on; the
  // last ones armed run before the stop goes on.
  WaitForAdcTicks();
}

}  // namespace cardcore
