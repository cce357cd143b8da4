// cidcapture: records the first line into c:\1.gsm while the user rings it
// three times, so that a caller-ID problem can be analysed elsewhere.
//
// The console text is the tool's screen; what it adds goes to standard error
// after the last screen output: why no card runs, the real path of the record
// file, why it could not be created. While it records, each caller-ID that
// arrives on any line is printed there at once, decoded. The record file is
// created (and an older one replaced) only once a card runs, so a run without
// a card loses nothing.
// Exit status: 0 recorded, 1 no card ran or the file could not be created,
// 2 bad command line.
#include <errno.h>

#include <string>

#include "cardcore/cardcore.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "tools/common/caller_id_text.h"
#include "tools/common/card_start.h"
#include "tools/common/tool_cli.h"

namespace {

constexpr char kRecordPath[] = "c:\\1.gsm";
constexpr uint32_t kRecordedChannel = 0;

const tools::ToolInfo kTool = {
    "cidcapture", "[--help] [--version]",
    "Starts the cards, asks you to ring the first line three times and records that line\n"
    "into c:\\1.gsm (GSM 06.10 frames with the line state, 34 bytes per 20 ms) until a key\n"
    "is pressed. Drive C: is the folder in CARDCORE_DRIVE_C, else the current folder.\n"
    "The real path of the file and every failure are reported on standard error,\n"
    "and so is each caller-ID that arrives while recording, decoded.\n"
    "Exit status: 0 recorded, 1 no card ran or the file could not be created, 2 bad arguments.\n"};

}  // namespace

int main(int argc, char** argv) {
  if (const int args = tools::TakeNoArguments(kTool, argc, argv); args != tools::kGoOn) return args;
  if (!tools::StartCards()) return tools::FinishTool(tools::kExitFailure);
  plat::ConsolePrintf(
      "\nRecord Cid signal: press any  key for start,then,use mobile phone call the No1 recorder "
      "phone, until ring 2 times,then onhook.repeat 3 times,then press any key for exit! send the "
      "file 1.gsm in c:DISK to factory");
  plat::ConsolePrintf(
      "\n记录来电信号: 按任意键开始后，用手机拨打第一路录音电话，听到第二次回铃音后挂机。"
      "反复3次，再按任意键退出。将C盘下的录音文件1.gsm发送给厂家!");
  plat::Getch();

  std::string path = tools::AbsolutePath(plat::MapDosPath(kRecordPath));
  const bool recording = tools::LineRuns(kRecordedChannel);
  if (recording && !OpenRecordFile(kRecordedChannel, kRecordPath)) {
    const int reason = errno;
    plat::ConsolePrintf("open record file false");
    EndCard();
    tools::Defer("cannot create the record file %s: %s", path.c_str(),
                 tools::SystemReason(reason).c_str());
    return tools::FinishTool(tools::kExitFailure);
  }
  if (recording) path = tools::RealPath(path);
  plat::ConsolePrintf("\n");
  // Each caller-ID that arrives meanwhile, decoded, on standard error.
  void* window = CreateNotifyWindow();
  SetNotifyWindow(window);
  SetCallEvents(1);
  // One dot at once, then one every 200 ms, until a key; the key is then
  // read, so that it does not reach the shell after the tool.
  for (;;) {
    plat::ConsolePrintf(".");
    plat::Sleep(200);
    tools::PrintArrivedCallerIds(window);
    if (plat::Kbhit()) break;
  }
  plat::Getch();
  if (recording) CloseRecordFile(kRecordedChannel);
  EndCard();
  tools::PrintArrivedCallerIds(window);
  SetNotifyWindow(nullptr);
  DestroyNotifyWindow(window);
  if (!recording) {
    tools::Defer("nothing was recorded and %s was not touched: no line runs", path.c_str());
    return tools::FinishTool(tools::kExitFailure);
  }
  tools::Defer("recorded line 1 into %s", path.c_str());
  return tools::FinishTool(tools::kExitOk);
}
