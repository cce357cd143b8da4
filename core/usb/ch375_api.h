// Binding of the USB bridge call set: one table of function pointers, filled
// by name from the library (CARDCORE_CH375_LIB, else libCH375DLL.so).
// Unit tests fill the table with a test double instead.
#pragma once

#include "platform/bridge/ch375.h"

namespace plat {
struct BridgeLoad;
}

namespace cardcore {

struct Ch375Api {
  decltype(&::CH375OpenDevice) OpenDevice = nullptr;
  decltype(&::CH375CloseDevice) CloseDevice = nullptr;
  decltype(&::CH375GetVersion) GetVersion = nullptr;
  decltype(&::CH375SetTimeoutEx) SetTimeoutEx = nullptr;
  decltype(&::CH375SetTimeout) SetTimeout = nullptr;
  decltype(&::CH375ResetDevice) ResetDevice = nullptr;
  decltype(&::CH375ResetInter) ResetInter = nullptr;
  decltype(&::CH375ResetAux) ResetAux = nullptr;
  decltype(&::CH375ResetRead) ResetRead = nullptr;
  decltype(&::CH375ResetWrite) ResetWrite = nullptr;
  decltype(&::CH375SetExclusive) SetExclusive = nullptr;
  decltype(&::CH375SetIntRoutine) SetIntRoutine = nullptr;
  decltype(&::CH375SetBufUpload) SetBufUpload = nullptr;
  decltype(&::CH375SetBufDownload) SetBufDownload = nullptr;
  decltype(&::CH375QueryBufUpload) QueryBufUpload = nullptr;
  decltype(&::CH375ReadData) ReadData = nullptr;
  decltype(&::CH375WriteAuxData) WriteAuxData = nullptr;
};

extern Ch375Api g_ch375;

// Binds every call of the set; true when the table is complete. A table that
// is already complete is kept. A library that cannot be opened, or lacks any
// call, leaves the table as it was and gives false.
// Thread: the application thread (OpenUsbDevices).
bool LoadCh375Api();

// The path last tried, why it could not be loaded, and the bound library's
// optional status call (plat::BridgeStatus gives its line).
const plat::BridgeLoad& Ch375Load();

}  // namespace cardcore
