// cidcapture: records the first line into c:\1.gsm while the user rings it
// three times, so that a caller-ID problem can be analysed elsewhere.
// Takes no arguments; exits with 0 on every path.
#include "cardcore/cardcore.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "tools/common/card_start.h"

int main() {
  if (!tools::StartCards()) return 0;
  plat::ConsolePrintf(
      "\nRecord Cid signal: press any  key for start,then,use mobile phone call the No1 recorder "
      "phone, until ring 2 times,then onhook.repeat 3 times,then press any key for exit! send the "
      "file 1.gsm in c:DISK to factory");
  plat::ConsolePrintf(
      "\n记录来电信号: 按任意键开始后，用手机拨打第一路录音电话，听到第二次回铃音后挂机。"
      "反复3次，再按任意键退出。将C盘下的录音文件1.gsm发送给厂家!");
  plat::Getch();

  if (!OpenRecordFile(0, "c:\\1.gsm")) {
    plat::ConsolePrintf("open record file false");
    EndCard();
    return 0;
  }
  plat::ConsolePrintf("\n");
  // One dot at once, then one every 200 ms; the key that ends it is left unread.
  for (;;) {
    plat::ConsolePrintf(".");
    plat::Sleep(200);
    if (plat::Kbhit()) break;
  }
  CloseRecordFile(0);
  EndCard();
  return 0;
}
