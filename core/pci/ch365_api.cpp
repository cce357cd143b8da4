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

template <class Fn>
bool Bind(void* lib, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(plat::GetProcAddress(lib, name));
  return slot != nullptr;
}

}  // namespace

bool LoadCh365Api() {
  if (g_bound) return true;
  void* lib = plat::LoadLibrary(LibraryPath());
  if (lib == nullptr) return false;
  Ch365Api api;
  const bool complete = Bind(lib, "CH365mOpenDevice", api.OpenDevice) &&
                        Bind(lib, "CH365mGetIoBaseAddr", api.GetIoBaseAddr) &&
                        Bind(lib, "CH365mGetMemBaseAddr", api.GetMemBaseAddr) &&
                        Bind(lib, "CH365mWriteIoByte", api.WriteIoByte) &&
                        Bind(lib, "CH365mAccessBlock", api.AccessBlock) &&
                        Bind(lib, "CH365mSetA15_A8", api.SetA15_A8) &&
                        Bind(lib, "CH365mWriteIntCommand", api.WriteIntCommand) &&
                        Bind(lib, "CH365mSetIntRoutine", api.SetIntRoutine);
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
