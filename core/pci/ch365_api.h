// Binding of the PCI bridge call set: one table of function pointers, filled
// by name from the library (CARDCORE_CH365_LIB, else libCH365DLL.so).
// Unit tests fill the table with a test double instead (UseCh365Api).
//
// Thread: LoadCh365Api and UseCh365Api run on the application thread before
// any card routine is registered; afterwards the table is only read, from the
// application thread, the bridge library's thread and the timer thread.
#pragma once

#include "platform/bridge/ch365.h"

namespace plat {
struct BridgeLoad;
}

namespace cardcore {

struct Ch365Api {
  decltype(&::CH365mOpenDevice) OpenDevice = nullptr;
  decltype(&::CH365mGetIoBaseAddr) GetIoBaseAddr = nullptr;
  decltype(&::CH365mGetMemBaseAddr) GetMemBaseAddr = nullptr;
  decltype(&::CH365mWriteIoByte) WriteIoByte = nullptr;
  decltype(&::CH365mAccessBlock) AccessBlock = nullptr;
  decltype(&::CH365mSetA15_A8) SetA15_A8 = nullptr;
  decltype(&::CH365mWriteIntCommand) WriteIntCommand = nullptr;
  decltype(&::CH365mSetIntRoutine) SetIntRoutine = nullptr;
};

// The table the PCI transport calls through.
extern Ch365Api g_ch365;

// Opens the library and binds every call; false (table cleared) when the
// library cannot be opened or lacks a call. Once bound, later calls keep the
// binding and return true.
bool LoadCh365Api();

// Binds the given table instead of a library (test doubles); LoadCh365Api
// then keeps it. UseCh365Api({}) forgets every binding, so the next
// LoadCh365Api opens the library again.
void UseCh365Api(const Ch365Api& api);

// The path last tried, why it could not be loaded, and the bound library's
// optional status call (plat::BridgeStatus gives its line).
const plat::BridgeLoad& Ch365Load();

}  // namespace cardcore
