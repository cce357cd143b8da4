#include "tools/common/card_start.h"

#include <string>

#include "cardcore/cardcore.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tools/common/monitor_dump.h"

namespace tools {

bool StartCards() {
  char error_text[1024];
  StartMonitorDump();

  if (BeginCard(0, 0) != 1) {
    GetErrorText(error_text);
    plat::ConsolePrintf("\nBeginCard ERROR:%s\n", error_text);
    plat::ConsolePrintf("\n Used Channel = %d \n", static_cast<int>(GetTotalChannels()));
    plat::Getch();
    return false;
  }
  plat::ConsolePrintf("\nBeginCard OK!!!");
  plat::ConsolePrintf("\nUSED_card=%d,Used Channel = %d \n", static_cast<int>(GetUsedCard()),
                      static_cast<int>(GetTotalChannels()));
  plat::Sleep(100);
  plat::ConsoleWrite(std::string(55, '\n'));  // clears the start-up text off the screen
  return true;
}

}  // namespace tools
