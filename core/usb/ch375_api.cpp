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

using plat::BindProc;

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
  BindProc(lib, "CH375OpenDevice", api.OpenDevice);
  BindProc(lib, "CH375CloseDevice", api.CloseDevice);
  BindProc(lib, "CH375GetVersion", api.GetVersion);
  BindProc(lib, "CH375SetTimeoutEx", api.SetTimeoutEx);
  BindProc(lib, "CH375SetTimeout", api.SetTimeout);
  BindProc(lib, "CH375ResetDevice", api.ResetDevice);
  BindProc(lib, "CH375ResetInter", api.ResetInter);
  BindProc(lib, "CH375ResetAux", api.ResetAux);
  BindProc(lib, "CH375ResetRead", api.ResetRead);
  BindProc(lib, "CH375ResetWrite", api.ResetWrite);
  BindProc(lib, "CH375SetExclusive", api.SetExclusive);
  BindProc(lib, "CH375SetIntRoutine", api.SetIntRoutine);
  BindProc(lib, "CH375SetBufUpload", api.SetBufUpload);
  BindProc(lib, "CH375SetBufDownload", api.SetBufDownload);
  BindProc(lib, "CH375QueryBufUpload", api.QueryBufUpload);
  BindProc(lib, "CH375ReadData", api.ReadData);
  BindProc(lib, "CH375WriteAuxData", api.WriteAuxData);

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
