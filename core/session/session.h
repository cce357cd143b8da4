// Session lifecycle: BeginCard / EndCard (declared in cardcore.h) and their steps.
// Thread: the application thread.
#pragma once

namespace cardcore {

void InitChannelTable();
int StartPciSession(int first, int second);
int StartUsbSession(int first, int second);
int StopPciSession();
int StopUsbSession();

}  // namespace cardcore
