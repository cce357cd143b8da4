// A recording stand-in for the USB bridge library, for the USB transport's
// unit tests.
//
// Install() fills cardcore::g_ch375 with functions that log every call (and
// the transport's pauses and call-outs, through g_usb_callouts) as text such
// as "SetTimeoutEx(0,2000,2000,1000,2000)" or "Sleep(20)", and that serve
// what the test scripted: which device indexes open, the results of the start
// writes, the upload buffer of each device (bytes the test puts there) and
// failing reads. Interrupt records are delivered by calling the routine the
// transport registered, as the library's thread would.
// All functions are thread-safe; the log may be read while a reader runs.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/bridge/ch375.h"
#include "support/alaw_reference.h"
#include "support/console_capture.h"

namespace usbtest {

struct AuxWriteResult {
  int result;          // the call's result (0 = failed)
  uint32_t written;    // what the call leaves in the length cell
};

class UsbDouble {
 public:
  // Devices 0..devices-1 are present. Replaces g_ch375 and g_usb_callouts.
  static void Install(uint32_t devices);
  // Clears g_ch375 and restores the real call-outs.
  static void Uninstall();

  // Exactly the listed indexes open (others give -1).
  static void SetPresent(const std::vector<uint32_t>& indexes);
  static void SetVersion(uint32_t version);
  // Results of the next start writes, in order; afterwards every write
  // succeeds and writes what it was asked to.
  static void QueueAuxWrite(AuxWriteResult r);
  // Appends bytes to the device's upload buffer.
  static void Upload(uint32_t device, const std::vector<uint8_t>& bytes);
  // From now on the query reports this many units regardless of the buffer
  // (a negative value: an error); INT32_MIN restores the buffer's own count.
  static void SetQueryUnits(uint32_t device, int32_t units);
  // The next read of the device returns `result`. A succeeding one delivers at
  // most `max_bytes` bytes; a failing one (result 0) removes nothing and
  // leaves `max_bytes` in the length cell.
  static void FailNextRead(uint32_t device, int result, uint32_t max_bytes);

  // The routine registered for the device (nullptr if none or removed).
  static CH375_INT_ROUTINE Routine(uint32_t device);
  // Calls the device's routine with the record; false if it has none.
  static bool SendRecord(uint32_t device, const std::vector<uint8_t>& record8);

  static std::vector<std::string> Calls();
  // The calls whose text starts with `prefix`.
  static std::vector<std::string> CallsStartingWith(const std::string& prefix);
  static void ClearCalls();
  // Bytes written by the start writes, per call: device and the length cell on entry.
  static std::vector<std::pair<uint32_t, uint32_t>> AuxWrites();
};

// Captures console output in UTF-8, so the texts compare with the sources.
class ConsoleCapture : public testsupport::ConsoleCapture {
 public:
  ConsoleCapture() : testsupport::ConsoleCapture(plat::Charset::kUtf8) {}
};

using testsupport::ReferenceAlaw;

}  // namespace usbtest
