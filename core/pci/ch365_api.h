// Binding of the PCI bridge call set: one table of function pointers, filled
// by name from the library (CARDCORE_CH365_LIB, else libCH365DLL.so).
// Unit tests fill the table with a test double instead.
#pragma once

#include "platform/bridge/ch365.h"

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
// library cannot be opened or lacks a call.
bool LoadCh365Api();

}  // namespace cardcore
