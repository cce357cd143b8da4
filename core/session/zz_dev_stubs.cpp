// TEMPORARY: weak placeholders so that the tree links while the subsystems are
// being written in parallel. Every real definition overrides its placeholder.
// This file is deleted once every subsystem has landed.
#include <cstdint>
#include <string>

#include "cardcore/cardcore.h"
#include "core/audio/audio_monitor.h"
#include "core/dsp/agc.h"
#include "core/dsp/alaw.h"
#include "core/dsp/dtmf.h"
#include "core/dsp/fixed_point.h"
#include "core/dsp/fsk.h"
#include "core/dsp/pipeline.h"
#include "core/line/events.h"
#include "core/line/line.h"
#include "core/pci/ch365_api.h"
#include "core/pci/pci.h"
#include "core/session/config.h"
#include "core/session/driver_state.h"
#include "core/session/session.h"
#include "core/usb/ch375_api.h"
#include "core/usb/usb.h"
#include "platform/clock.h"
#include "platform/cobject.h"
#include "platform/dynlib.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/message_queue.h"
#include "platform/sync.h"
#include "platform/timers.h"

#define WEAK __attribute__((weak))

namespace plat {
WEAK void Event::Set() {}
WEAK void Event::Reset() {}
WEAK bool Event::Wait(uint32_t) { return false; }
WEAK MessageQueue::MessageQueue() {}
WEAK MessageQueue::~MessageQueue() {}
WEAK bool MessageQueue::Post(uint32_t, uintptr_t, uintptr_t) { return false; }
WEAK bool MessageQueue::Get(Message*, uint32_t) { return false; }
WEAK bool MessageQueue::Peek(Message*, bool) { return false; }
WEAK uint32_t MessageQueue::Size() const { return 0; }
WEAK int64_t QueryPerformanceCounter() { return 0; }
WEAK void Sleep(uint32_t) {}
WEAK uint32_t TimeSetEvent(uint32_t, uint32_t, TimerCallback, uintptr_t, uint32_t) { return 0; }
WEAK int TimeKillEvent(uint32_t) { return 0; }
WEAK std::string MapDosPath(const char* p) { return p; }
WEAK FileHandle CreateFileForWrite(const char*) { return kInvalidFile; }
WEAK FileHandle OpenFileForRead(const char*) { return kInvalidFile; }
WEAK size_t ReadFile(FileHandle, void*, size_t) { return 0; }
WEAK size_t WriteFile(FileHandle, const void*, size_t) { return 0; }
WEAK void CloseFile(FileHandle) {}
WEAK std::string FindFileIgnoringCase(const char*, const char*) { return {}; }
WEAK void* LoadLibrary(const char*) { return nullptr; }
WEAK void* GetProcAddress(void*, const char*) { return nullptr; }
WEAK void FreeLibrary(void*) {}
WEAK std::string LastLoadError() { return {}; }
WEAK int Getch() { return 0; }
WEAK int Kbhit() { return 1; }
WEAK const CRuntimeClass* CObject::GetRuntimeClass() const { return nullptr; }
WEAK CObList::CObList(size_t b) : block_size_(b) {}
WEAK CObList::~CObList() {}
WEAK bool CObList::AddTail(CObject*) { return false; }
WEAK CObject* CObList::RemoveHead() { return nullptr; }
WEAK void CObList::RemoveAll() {}
}  // namespace plat

namespace cardcore {
WEAK void ReadCardConfig() {}
WEAK int32_t ParseDecimal(const char*) { return -1; }
WEAK void NumberChannels() {}
WEAK void InitChannelTable() {}
WEAK int StartPciSession(int, int) { return 1; }
WEAK int StartUsbSession(int, int) { return 1; }
WEAK int StopPciSession() { return 1; }
WEAK int StopUsbSession() { return 1; }
WEAK Ch365Api g_ch365;
WEAK bool LoadCh365Api() { return false; }
WEAK int FindPciCards() { return 0; }
WEAK uint8_t ReadCardId(uint32_t) { return 0; }
WEAK void HookCardInterrupts() {}
WEAK void Start_cpu() {}
WEAK void UnhookCardInterrupts() {}
WEAK extern const CH365_INT_ROUTINE kCardInterrupt[16] = {};
WEAK int TransferOlderBlock(uint32_t) { return 1; }
WEAK int TransferNewerBlock(uint32_t) { return 1; }
WEAK void UnpackOlderSamples(uint32_t) {}
WEAK void UnpackNewerSamples(uint32_t) {}
WEAK int OpenWatchdogTimer() { return 0; }
WEAK int StartAdcTimer(uint32_t) { return 1; }
WEAK void CloseTimers() {}
WEAK void RestartNewerCard(uint32_t) {}
WEAK void MeasureCountPerUs() {}
WEAK void WaitMicroseconds(uint32_t) {}
WEAK Ch375Api g_ch375;
WEAK bool LoadCh375Api() { return false; }
WEAK int OpenUsbDevices() { return 0; }
WEAK void start_372m() {}
WEAK void CloseUsbDevices() {}
WEAK extern const CH375_INT_ROUTINE kUsbInterruptRoutine[8] = {};
WEAK void HandleUsbRecord(uint32_t) {}
WEAK void PollUsbDevices() {}
WEAK bool StartUsbCommThread() { return false; }
WEAK void StopUsbCommThread() {}
WEAK void SuperviseTickSingle(uint32_t) {}
WEAK void SuperviseTickDual(uint32_t) {}
WEAK void UpdateRingSwing(uint32_t) {}
WEAK void SuperviseBlock(uint32_t) {}
WEAK void MeasurePciBlock(uint32_t) {}
WEAK void MeasureUsbBlock(uint32_t) {}
WEAK void ReportChannelTypes() {}
WEAK uint32_t PostLineEvent(uint32_t, uint32_t) { return 0; }
WEAK void DataProcCard(uint32_t) {}
WEAK void DataProcInitial() {}
WEAK uint16_t CalcVoiceLevel(const int16_t*, int16_t) { return 0; }
WEAK void UpdateVoiceHistory() {}
WEAK uint8_t DtmfDetect(int16_t, const int16_t*, int16_t) { return 0xFF; }
WEAK int DtmfStep(uint32_t, int16_t, uint8_t*) { return 0; }
WEAK void DtmfInit(DtmfState*) {}
WEAK int16_t DivQ15(int16_t, int16_t) { return 0; }
WEAK uint8_t FskDecode(int16_t, const int16_t*, int16_t, uint8_t*) { return 0; }
WEAK void FskReset(uint32_t) {}
WEAK void FskRequestReset(uint32_t) {}
WEAK void AgcProcess(AgcState*, int16_t*, uint32_t) {}
WEAK int16_t AlawToLinear(uint8_t) { return 0; }
WEAK void BuildAlawTable() {}
WEAK int OnAudioThreadStart() { return 0; }
WEAK void StopAudioMonitor() {}
}  // namespace cardcore

extern "C" {
WEAK int BeginCard(int32_t, int32_t) { return 1; }
WEAK int EndCard(void) { return 1; }
WEAK uint32_t GetErrorText(char* b) { b[0] = 0; return 1; }
WEAK uint32_t GetTotalChannels(void) { return 0; }
WEAK uint32_t GetUsedCard(void) { return 0; }
WEAK void SetShowLineVoltage(uint32_t) {}
WEAK void SetShowAdc(uint32_t) {}
WEAK void SetTraceAdc(uint32_t) {}
WEAK int OpenRecordFile(uint32_t, const char*) { return 0; }
WEAK void CloseRecordFile(uint32_t) {}
WEAK int IsOnHook(uint32_t) { return 0; }
WEAK void ResetDtmfReceive(uint32_t) {}
WEAK void ResetCidReceive(uint32_t) {}
WEAK void* CreateNotifyWindow(void) { return nullptr; }
WEAK void DestroyNotifyWindow(void*) {}
WEAK void SetNotifyWindow(void*) {}
WEAK int GetNotifyMessage(void*, CardMessage*, uint32_t) { return 0; }
WEAK int GetNotifyFd(void*) { return -1; }
WEAK uint32_t GetDtmfDigits(uint32_t, uint8_t*, uint32_t) { return 0; }
WEAK uint32_t GetCallerIdBytes(uint32_t, uint8_t*, uint32_t) { return 0; }
WEAK int SetAudioMonitorChannel(uint32_t) { return 0; }
WEAK int PlayRecordFile(const char*) { return 0; }
WEAK void StopRecordPlayback(void) {}
WEAK void* CreateCardEvent(void) { return nullptr; }
WEAK int WaitCardEvent(void*, uint32_t) { return 0; }
WEAK void CloseCardEvent(void*) {}
WEAK int ConnectMonitorTap(uint32_t, uint8_t*, void*) { return 0; }
WEAK void DisconnectMonitorTap(uint32_t) {}
WEAK int GetLineStatus(uint32_t, LineStatus*) { return 0; }
}
