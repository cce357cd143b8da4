#include "core/pci/ch365_api.h"

#include <cstdlib>

#include "platform/dynlib.h"

namespace cardcore {

Ch365Api g_ch365;

namespace {

void* g_library = nullptr;   // the opened bridge library, nullptr when none
bool g_bound = false;        // g_ch365 holds a complete binding

const char* LibraryPath() {
  const char* path = std::getenv("CARDCORE_CH365_LIB");
  return (path != nullptr && path[0] != '\0') ? path : "libCH365DLL.so";
}

using plat::BindProc;

}  // namespace

bool LoadCh365Api() {
  if (g_bound) return true;
  void* lib = plat::LoadLibrary(LibraryPath());
  if (lib == nullptr) return false;
  Ch365Api api;
  const bool complete = BindProc(lib, "CH365mOpenDevice", api.OpenDevice) &&
                        BindProc(lib, "CH365mGetIoBaseAddr", api.GetIoBaseAddr) &&
                        BindProc(lib, "CH365mGetMemBaseAddr", api.GetMemBaseAddr) &&
                        BindProc(lib, "CH365mWriteIoByte", api.WriteIoByte) &&
                        BindProc(lib, "CH365mAccessBlock", api.AccessBlock) &&
                        BindProc(lib, "CH365mSetA15_A8", api.SetA15_A8) &&
                        BindProc(lib, "CH365mWriteIntCommand", api.WriteIntCommand) &&
                        BindProc(lib, "CH365mSetIntRoutine", api.SetIntRoutine);
  if (!complete) {
    plat::FreeLibrary(lib);
    g_ch365 = Ch365Api{};
    return false;
  }
  g_library = lib;
  g_ch365 = api;
  g_bound = true;
  return true;
}

void UseCh365Api(const Ch365Api& api) {
  // A library stays mapped once opened: a card thread of it may still be
  // winding down, and unmapping its code under it would crash.
  g_ch365 = api;
  g_bound = api.OpenDevice != nullptr;
  if (!g_bound) g_library = nullptr;
}

}  // namespace cardcore
