#include "usb_double.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/usb/ch375_api.h"
#include "core/usb/usb_callouts.h"

namespace usbtest {

namespace {

struct Device {
  bool present = false;
  CH375_INT_ROUTINE routine = nullptr;
  std::deque<uint8_t> upload;
  int32_t forced_units = INT32_MIN;
  bool fail_next = false;
  int fail_result = 0;
  uint32_t fail_max = 0;
};

struct State {
  std::mutex m;
  Device dev[16];
  uint32_t version = 0x23;
  std::deque<AuxWriteResult> aux_results;
  std::vector<std::pair<uint32_t, uint32_t>> aux_writes;
  std::vector<std::string> calls;
};

State& S() {
  static State s;
  return s;
}

template <class... A>
void Log(const char* fmt, A... a) {
  char line[96];
  std::snprintf(line, sizeof(line), fmt, a...);
  std::lock_guard<std::mutex> hold(S().m);
  S().calls.emplace_back(line);
}

intptr_t OpenDevice(uint32_t i) {
  Log("OpenDevice(%u)", i);
  std::lock_guard<std::mutex> hold(S().m);
  return i < 16 && S().dev[i].present ? static_cast<intptr_t>(100 + i) : static_cast<intptr_t>(-1);
}
void CloseDevice(uint32_t i) { Log("CloseDevice(%u)", i); }
uint32_t GetVersion() {
  Log("GetVersion()");
  std::lock_guard<std::mutex> hold(S().m);
  return S().version;
}
int SetTimeoutEx(uint32_t i, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Log("SetTimeoutEx(%u,%u,%u,%u,%u)", i, a, b, c, d);
  return 1;
}
int SetTimeout(uint32_t i, uint32_t a, uint32_t b) {
  Log("SetTimeout(%u,%x,%x)", i, a, b);
  return 1;
}
int ResetDevice(uint32_t i) { Log("ResetDevice(%u)", i); return 1; }
int ResetInter(uint32_t i) { Log("ResetInter(%u)", i); return 1; }
int ResetAux(uint32_t i) { Log("ResetAux(%u)", i); return 1; }
int ResetRead(uint32_t i) { Log("ResetRead(%u)", i); return 1; }
int ResetWrite(uint32_t i) { Log("ResetWrite(%u)", i); return 1; }
int SetExclusive(uint32_t i, uint32_t e) { Log("SetExclusive(%u,%u)", i, e); return 1; }
int SetIntRoutine(uint32_t i, CH375_INT_ROUTINE r) {
  Log("SetIntRoutine(%u,%s)", i, r ? "routine" : "null");
  std::lock_guard<std::mutex> hold(S().m);
  if (i < 16) S().dev[i].routine = r;
  return 1;
}
int SetBufUpload(uint32_t i, uint32_t e) { Log("SetBufUpload(%u,%u)", i, e); return 1; }
int SetBufDownload(uint32_t i, uint32_t e) { Log("SetBufDownload(%u,%u)", i, e); return 1; }
int32_t QueryBufUpload(uint32_t i) {
  Log("QueryBufUpload(%u)", i);
  std::lock_guard<std::mutex> hold(S().m);
  if (i >= 16) return -1;
  const Device& d = S().dev[i];
  if (d.forced_units != INT32_MIN) return d.forced_units;
  return static_cast<int32_t>(d.upload.size() / 64);
}
int ReadData(uint32_t i, void* buffer, uint32_t* length) {
  const uint32_t room = *length;
  int result = 1;
  uint32_t n = 0;
  uint32_t reported = 0;
  bool failed = false;
  {
    std::lock_guard<std::mutex> hold(S().m);
    Device& d = S().dev[i < 16 ? i : 15];
    uint32_t limit = room;
    if (d.fail_next) {
      result = d.fail_result;
      limit = d.fail_max < room ? d.fail_max : room;
      d.fail_next = false;
      // A failing call removes nothing but may leave any count in the cell.
      failed = result == 0;
      reported = d.fail_max;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    while (!failed && n < limit && !d.upload.empty()) {
      out[n++] = d.upload.front();
      d.upload.pop_front();
    }
  }
  *length = failed ? reported : n;
  Log("ReadData(%u,%u)->%u", i, room, n);
  return result;
}
int WriteAuxData(uint32_t i, const void* buffer, uint32_t* length) {
  const uint32_t asked = *length;
  AuxWriteResult r{1, asked};
  bool zero = true;
  for (uint32_t b = 0; b < asked && b < 8; ++b) zero = zero && static_cast<const uint8_t*>(buffer)[b] == 0;
  {
    std::lock_guard<std::mutex> hold(S().m);
    if (!S().aux_results.empty()) {
      r = S().aux_results.front();
      S().aux_results.pop_front();
    }
    S().aux_writes.emplace_back(i, asked);
  }
  *length = r.written;
  Log("WriteAuxData(%u,%u,%s)", i, asked, zero ? "zeros" : "data");
  return r.result;
}

void RecMeasure(uint32_t k) { Log("MeasureUsbBlock(%u)", k); }
void RecProcess(uint32_t k) { Log("DataProcCard(%u)", k); }
void RecResetDtmf(uint32_t ch) { Log("ResetDtmfReceive(%u)", ch); }
void RecResetCid(uint32_t ch) { Log("ResetCidReceive(%u)", ch); }
void RecSleep(uint32_t ms) { Log("Sleep(%u)", ms); }

}  // namespace

void UsbDouble::Install(uint32_t devices) {
  {
    std::lock_guard<std::mutex> hold(S().m);
    for (uint32_t i = 0; i < 16; ++i) S().dev[i] = Device{};
    for (uint32_t i = 0; i < devices && i < 16; ++i) S().dev[i].present = true;
    S().version = 0x23;
    S().aux_results.clear();
    S().aux_writes.clear();
    S().calls.clear();
  }
  cardcore::Ch375Api api;
  api.OpenDevice = &OpenDevice;
  api.CloseDevice = &CloseDevice;
  api.GetVersion = &GetVersion;
  api.SetTimeoutEx = &SetTimeoutEx;
  api.SetTimeout = &SetTimeout;
  api.ResetDevice = &ResetDevice;
  api.ResetInter = &ResetInter;
  api.ResetAux = &ResetAux;
  api.ResetRead = &ResetRead;
  api.ResetWrite = &ResetWrite;
  api.SetExclusive = &SetExclusive;
  api.SetIntRoutine = &SetIntRoutine;
  api.SetBufUpload = &SetBufUpload;
  api.SetBufDownload = &SetBufDownload;
  api.QueryBufUpload = &QueryBufUpload;
  api.ReadData = &ReadData;
  api.WriteAuxData = &WriteAuxData;
  cardcore::g_ch375 = api;
  cardcore::g_usb_callouts = {&RecMeasure, &RecProcess, &RecResetDtmf, &RecResetCid, &RecSleep};
}

void UsbDouble::Uninstall() {
  cardcore::g_ch375 = cardcore::Ch375Api{};
  cardcore::g_usb_callouts = cardcore::DefaultUsbCallouts();
}

void UsbDouble::SetPresent(const std::vector<uint32_t>& indexes) {
  std::lock_guard<std::mutex> hold(S().m);
  for (auto& d : S().dev) d.present = false;
  for (uint32_t i : indexes)
    if (i < 16) S().dev[i].present = true;
}

void UsbDouble::SetVersion(uint32_t version) {
  std::lock_guard<std::mutex> hold(S().m);
  S().version = version;
}

void UsbDouble::QueueAuxWrite(AuxWriteResult r) {
  std::lock_guard<std::mutex> hold(S().m);
  S().aux_results.push_back(r);
}

void UsbDouble::Upload(uint32_t device, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> hold(S().m);
  S().dev[device].upload.insert(S().dev[device].upload.end(), bytes.begin(), bytes.end());
}

void UsbDouble::SetQueryUnits(uint32_t device, int32_t units) {
  std::lock_guard<std::mutex> hold(S().m);
  S().dev[device].forced_units = units;
}

void UsbDouble::FailNextRead(uint32_t device, int result, uint32_t max_bytes) {
  std::lock_guard<std::mutex> hold(S().m);
  Device& d = S().dev[device];
  d.fail_next = true;
  d.fail_result = result;
  d.fail_max = max_bytes;
}

CH375_INT_ROUTINE UsbDouble::Routine(uint32_t device) {
  std::lock_guard<std::mutex> hold(S().m);
  return device < 16 ? S().dev[device].routine : nullptr;
}

bool UsbDouble::SendRecord(uint32_t device, const std::vector<uint8_t>& record8) {
  CH375_INT_ROUTINE r = Routine(device);
  if (r == nullptr) return false;
  uint8_t data[64] = {};  // the library's interrupt area: at least 8 bytes valid
  std::memcpy(data, record8.data(), record8.size() < 8 ? record8.size() : 8);
  r(data);
  return true;
}

std::vector<std::string> UsbDouble::Calls() {
  std::lock_guard<std::mutex> hold(S().m);
  return S().calls;
}

std::vector<std::string> UsbDouble::CallsStartingWith(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& c : Calls())
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

void UsbDouble::ClearCalls() {
  std::lock_guard<std::mutex> hold(S().m);
  S().calls.clear();
  S().aux_writes.clear();
}

std::vector<std::pair<uint32_t, uint32_t>> UsbDouble::AuxWrites() {
  std::lock_guard<std::mutex> hold(S().m);
  return S().aux_writes;
}

}  // namespace usbtest
