// linevolt: starts every card found (USB or PCI) and, after a key press, shows
// the line voltages that line supervision measures, until a second key press.
//
// The console text is the tool's screen; what it adds (why no card runs, which
// cards show no voltages) goes to standard error after the last screen output.
// Exit status: 0 a card ran, 1 no card ran, 2 bad command line.
#include "cardcore/cardcore.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tools/common/card_start.h"
#include "tools/common/tool_cli.h"

namespace {

const tools::ToolInfo kTool = {
    "linevolt", "[--help] [--version]",
    "Starts every card found (USB first, else PCI) and, after a key press, shows the line\n"
    "voltages of newer PCI cards and USB cards until a second key press.\n"
    "Failures and cards without a voltage display are reported on standard error.\n"
    "Exit status: 0 a card ran, 1 no card ran, 2 bad arguments.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const int args = tools::TakeNoArguments(kTool, argc, argv); args != tools::kGoOn) return args;
  if (!tools::StartCards()) return tools::FinishTool(tools::kExitFailure);
  plat::ConsolePrintf(
      "\nPCI and USB device TEST LINE VOLTAGE, press any key for start,then press any key for exit!");
  plat::ConsolePrintf("\nPCI and USB 测量电话线电压，按任意键开始，再按任意键退出!");
  plat::Getch();

  // From here the block measurement prints the voltages of newer PCI and USB cards.
  SetShowLineVoltage(1);
  plat::Getch();
  const bool ran = GetTotalChannels() > 0;
  EndCard();
  tools::DeferVoltageDisplayNotes();
  return tools::FinishTool(ran ? tools::kExitOk : tools::kExitFailure);
}
