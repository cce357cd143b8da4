#include "core/pci/ch365_api.h"

#include "cardcore/cardcore.h"
#include "core/report/report.h"
#include "platform/bridge/binding.h"

namespace cardcore {

Ch365Api g_ch365;

namespace {

using plat::Call;

// The call set: exported name -> slot of the table.
constexpr plat::BridgeCall<Ch365Api> kCalls[] = {
    Call<&Ch365Api::OpenDevice>("CH365mOpenDevice"),
    Call<&Ch365Api::GetIoBaseAddr>("CH365mGetIoBaseAddr"),
    Call<&Ch365Api::GetMemBaseAddr>("CH365mGetMemBaseAddr"),
    Call<&Ch365Api::WriteIoByte>("CH365mWriteIoByte"),
    Call<&Ch365Api::AccessBlock>("CH365mAccessBlock"),
    Call<&Ch365Api::SetA15_A8>("CH365mSetA15_A8"),
    Call<&Ch365Api::WriteIntCommand>("CH365mWriteIntCommand"),
    Call<&Ch365Api::SetIntRoutine>("CH365mSetIntRoutine"),
};

plat::BridgeLoad g_load;

}  // namespace

bool LoadCh365Api() {
  // A complete table (bound earlier, or a test double's) is used as it is.
  if (plat::Complete(g_ch365, kCalls)) return true;
  if (plat::BindBridge(plat::BridgePath("CARDCORE_CH365_LIB", "libCH365DLL.so"), kCalls,
                       "CH365mGetStatusText", g_ch365, g_load)) {
    return true;
  }
  g_ch365 = Ch365Api{};
  AddReport(CARDCORE_REPORT_BRIDGE_NOT_LOADED, -1, "the PCI bridge library %s cannot be loaded: %s",
            g_load.path.c_str(), g_load.reason.c_str());
  return false;
}

void UseCh365Api(const Ch365Api& api) {
  // A library stays mapped once opened: a card thread of it may still be
  // winding down, and unmapping its code under it would crash.
  g_ch365 = api;
  g_load.status = nullptr;
}

const plat::BridgeLoad& Ch365Load() { return g_load; }

}  // namespace cardcore
