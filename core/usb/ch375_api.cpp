#include "core/usb/ch375_api.h"

#include <cstdlib>

#include "platform/dynlib.h"

namespace cardcore {

Ch375Api g_ch375;

namespace {

void* g_ch375_lib = nullptr;  // stays loaded for the rest of the process once bound

bool Complete(const Ch375Api& api) {
  return api.OpenDevice && api.CloseDevice && api.GetVersion && api.SetTimeoutEx && api.SetTimeout &&
         api.ResetDevice && api.ResetInter && api.ResetAux && api.ResetRead && api.ResetWrite &&
         api.SetExclusive && api.SetIntRoutine && api.SetBufUpload && api.SetBufDownload &&
         api.QueryBufUpload && api.ReadData && api.WriteAuxData;
}

template <class Fn>
void Bind(void* lib, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(plat::GetProcAddress(lib, name));
}

}  // namespace

bool LoadCh375Api() {
  // A table that is already complete (bound earlier, or filled by a test
  // double) is used as it is.
  if (Complete(g_ch375)) return true;

  const char* path = std::getenv("CARDCORE_CH375_LIB");
  if (path == nullptr || *path == '\0') path = "libCH375DLL.so";
  void* lib = plat::LoadLibrary(path);
  if (lib == nullptr) return false;

  Ch375Api api;
  Bind(lib, "CH375OpenDevice", api.OpenDevice);
  Bind(lib, "CH375CloseDevice", api.CloseDevice);
  Bind(lib, "CH375GetVersion", api.GetVersion);
  Bind(lib, "CH375SetTimeoutEx", api.SetTimeoutEx);
  Bind(lib, "CH375SetTimeout", api.SetTimeout);
  Bind(lib, "CH375ResetDevice", api.ResetDevice);
  Bind(lib, "CH375ResetInter", api.ResetInter);
  Bind(lib, "CH375ResetAux", api.ResetAux);
  Bind(lib, "CH375ResetRead", api.ResetRead);
  Bind(lib, "CH375ResetWrite", api.ResetWrite);
  Bind(lib, "CH375SetExclusive", api.SetExclusive);
  Bind(lib, "CH375SetIntRoutine", api.SetIntRoutine);
  Bind(lib, "CH375SetBufUpload", api.SetBufUpload);
  Bind(lib, "CH375SetBufDownload", api.SetBufDownload);
  Bind(lib, "CH375QueryBufUpload", api.QueryBufUpload);
  Bind(lib, "CH375ReadData", api.ReadData);
  Bind(lib, "CH375WriteAuxData", api.WriteAuxData);

  // A library without every call of the set counts as not loadable.
  if (!Complete(api)) {
    plat::FreeLibrary(lib);
    return false;
  }
  g_ch375 = api;
  g_ch375_lib = lib;
  return true;
}

}  // namespace cardcore
