#include "core/usb/ch375_api.h"

#include "cardcore/cardcore.h"
#include "core/report/report.h"
#include "platform/bridge/binding.h"

namespace cardcore {

Ch375Api g_ch375;

namespace {

using plat::Call;

// The call set: exported name -> slot of the table.
constexpr plat::BridgeCall<Ch375Api> kCalls[] = {
    Call<&Ch375Api::OpenDevice>("CH375OpenDevice"),
    Call<&Ch375Api::CloseDevice>("CH375CloseDevice"),
    Call<&Ch375Api::GetVersion>("CH375GetVersion"),
    Call<&Ch375Api::SetTimeoutEx>("CH375SetTimeoutEx"),
    Call<&Ch375Api::SetTimeout>("CH375SetTimeout"),
    Call<&Ch375Api::ResetDevice>("CH375ResetDevice"),
    Call<&Ch375Api::ResetInter>("CH375ResetInter"),
    Call<&Ch375Api::ResetAux>("CH375ResetAux"),
    Call<&Ch375Api::ResetRead>("CH375ResetRead"),
    Call<&Ch375Api::ResetWrite>("CH375ResetWrite"),
    Call<&Ch375Api::SetExclusive>("CH375SetExclusive"),
    Call<&Ch375Api::SetIntRoutine>("CH375SetIntRoutine"),
    Call<&Ch375Api::SetBufUpload>("CH375SetBufUpload"),
    Call<&Ch375Api::SetBufDownload>("CH375SetBufDownload"),
    Call<&Ch375Api::QueryBufUpload>("CH375QueryBufUpload"),
    Call<&Ch375Api::ReadData>("CH375ReadData"),
    Call<&Ch375Api::WriteAuxData>("CH375WriteAuxData"),
};

plat::BridgeLoad g_load;

}  // namespace

bool LoadCh375Api() {
  // A complete table (bound earlier, or filled by a test double) is used as it is.
  if (plat::Complete(g_ch375, kCalls)) return true;
  if (plat::BindBridge(plat::BridgePath("CARDCORE_CH375_LIB", "libCH375DLL.so"), kCalls,
                       "CH375GetStatusText", g_ch375, g_load)) {
    return true;
  }
  AddReport(CARDCORE_REPORT_BRIDGE_NOT_LOADED, -1, "the USB bridge library %s cannot be loaded: %s",
            g_load.path.c_str(), g_load.reason.c_str());
  return false;
}

const plat::BridgeLoad& Ch375Load() { return g_load; }

}  // namespace cardcore
