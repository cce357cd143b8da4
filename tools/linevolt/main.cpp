// linevolt: starts every card found (USB or PCI) and, after a key press, shows
// the line voltages that line supervision measures, until a second key press.
// Takes no arguments; exits with 0 on every path.
#include "cardcore/cardcore.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tools/common/card_start.h"

int main() {
  if (!tools::StartCards()) return 0;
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
