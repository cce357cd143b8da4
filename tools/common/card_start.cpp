#include "tools/common/card_start.h"

#include <unistd.h>

#include <string>

#include "cardcore/cardcore.h"
#include "core/session/driver_state.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tools/common/monitor_dump.h"
#include "tools/common/tool_cli.h"

namespace tools {
namespace {

// What BeginCard left without a console line of its own.
void DeferStartReports() {
  if (GetUsedCard() == 0) {
    Defer("no card found on either bus (USB, then PCI)");
    return;
  }
  if (GetTotalChannels() == 0) Defer("no card gave any line: no line runs");
}

}  // namespace

bool StartCards() {
  char error_text[1024];
  StartMonitorDump();

  if (BeginCard(0, 0) != 1) {
    GetErrorText(error_text);
    plat::ConsolePrintf("\nBeginCard ERROR:%s\n", error_text);
    plat::ConsolePrintf("\n Used Channel = %d \n", static_cast<int>(GetTotalChannels()));
    plat::Getch();
    Defer("the cards could not be started: %s", error_text);
    return false;
  }
  plat::ConsolePrintf("\nBeginCard OK!!!");
  plat::ConsolePrintf("\nUSED_card=%d,Used Channel = %d \n", static_cast<int>(GetUsedCard()),
                      static_cast<int>(GetTotalChannels()));
  DeferStartReports();
  plat::Sleep(100);
  plat::ConsoleWrite(std::string(55, '\n'));  // clears the start-up text off the screen
  return true;
}

bool LineRuns(uint32_t channel) { return channel < GetTotalChannels(); }

void DeferVoltageDisplayNotes() {
  using cardcore::g_driver;
  const uint32_t cards = GetUsedCard() < cardcore::kMaxCards ? GetUsedCard() : cardcore::kMaxCards;
  for (uint32_t k = 0; k < cards; ++k) {
    const cardcore::CardRecord& card = g_driver.card_table[k];
    const uint8_t type = card.type_code;
    if (card.channel_count == 0 || cardcore::IsNewerPciType(type) || cardcore::IsUsbType(type)) continue;
    Defer("card %u (older-family PCI card, type %02x) shows no line voltages: only newer PCI "
          "cards and USB cards measure them",
          k, type);
  }
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  std::string rest = path;
  while (rest.rfind("./", 0) == 0) rest.erase(0, 2);
  return std::string(cwd) + (std::string(cwd) == "/" ? "" : "/") + rest;
}

int FinishTool(int status) {
  FinishScreen();
  return status;
}

}  // namespace tools
