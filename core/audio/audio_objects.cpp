#include "core/audio/audio_objects.h"

namespace cardcore {

namespace {
const plat::CRuntimeClass kLineDataClass{"CLineData", static_cast<int>(sizeof(CLineData)), 0xFFFF};
const plat::CRuntimeClass kOutWaveHdrClass{"COutWaveHdr", static_cast<int>(sizeof(COutWaveHdr)), 0xFFFF};
}  // namespace

const plat::CRuntimeClass* CLineData::GetRuntimeClass() const { return &kLineDataClass; }
const plat::CRuntimeClass* COutWaveHdr::GetRuntimeClass() const { return &kOutWaveHdrClass; }

// Never destroyed: a monitor that the program did not stop before it exits
// must not meet a destroyed list.
plat::CObList& free_list = *new plat::CObList(10);
plat::CObList& ready_list = *new plat::CObList(10);
plat::CriticalSection free_list_lock;
plat::CriticalSection ready_list_lock;

}  // namespace cardcore
