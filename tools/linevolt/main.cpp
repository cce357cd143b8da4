// linevolt: starts every card found (USB or PCI) and, after a key press, shows
// the line voltages that line supervision measures, until a second key press.
// Takes no arguments; exits with 0 on every path.
#include <string>

#include "cardcore/cardcore.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tools/common/monitor_dump.h"

int main() {
  char error_text[1024];
  tools::StartMonitorDump();

  if (BeginCard(0, 0) != 1) {
    GetErrorText(error_text);
    plat::ConsolePrintf("\nBeginCard ERROR:%s\n", error_text);
    plat::ConsolePrintf("\n Used Channel = %d \n", static_cast<int>(GetTotalChannels()));
    plat::Getch();
    return 0;
  }
  plat::ConsolePrintf("\nBeginCard OK!!!");
  plat::ConsolePrintf("\nUSED_card=%d,Used Channel = %d \n", static_cast<int>(GetUsedCard()),
                      static_cast<int>(GetTotalChannels()));
  plat::Sleep(100);
  plat::ConsoleWrite(std::string(55, '\n'));  // clears the start-up text off the screen
  plat::ConsolePrintf(
      "\nPCI and USB device TEST LINE VOLTAGE, press any key for start,then press any key for exit!");
  plat::ConsolePrintf("\nPCI and USB 测量电话线电压，按任意键开始，再按任意键退出!");
  plat::Getch();

  // From here the block measurement prints the voltages of newer PCI and USB cards.
  SetShowLineVoltage(1);
  plat::Getch();
  EndCard();
  return 0;
}
