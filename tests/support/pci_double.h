// Test double of the PCI bridge call set.
//
// Install() binds cardcore::g_ch365 to functions that record every call (port
// writes, control values, reads with mode, address and length, interrupt
// commands and routines) and answer like the cards of the bridge contract:
//   - a 0x20 control value counts as a reset; after 18 is written to
//     io_base+0xFA, a 32-byte mode-18 read at io_base returns the card's text
//     (once the card answers) or leaves the buffer untouched;
//   - writing 0 to io_base+1 rewinds the older-family sample area and the ADC
//     words; an 8-byte mode-18 read at io_base+0x80 returns the identification
//     byte, one bit in bit 0 of each byte;
//   - 4-byte mode-18 reads at io_base return ADC words 0, 1, 2, ... in order;
//     mode-26 reads at address 0 return the sample area piece by piece;
//   - any other mode-18 read at io_base takes the next queued newer block.
// The blocks themselves are built by the tests.
//
// Threads: the record and the card state are guarded by one mutex, so a card
// routine, the timer thread and the test may all call in. Fire() runs the
// registered routine on the calling thread, outside the lock.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "platform/bridge/ch365.h"
#include "support/alaw_reference.h"
#include "support/console_capture.h"

namespace pcitest {

struct PciCall {
  enum Kind : uint8_t { kOpen, kIoBase, kMemBase, kWrite, kRead, kControl, kIntCommand, kRoutine, kCallOut };
  Kind kind = kOpen;
  uint32_t card = 0;
  uint32_t a = 0;       // write: port; read: mode; control: value; routine: 1 set, 0 removed;
                        // int command: function; call-out: unused
  uint32_t b = 0;       // write: value; read: address; int command: address
  uint32_t length = 0;  // read: length; int command: length field
  std::string name;     // call-out: the callee
  uint32_t count = 0;   // int command: the count argument

  bool operator==(const PciCall& o) const {
    return kind == o.kind && card == o.card && a == o.a && b == o.b && length == o.length && name == o.name &&
           count == o.count;
  }
};
std::string Describe(const PciCall& call);
void PrintTo(const PciCall& call, std::ostream* os);

PciCall MakeCall(PciCall::Kind kind, uint32_t card, uint32_t a = 0, uint32_t b = 0, uint32_t length = 0);
PciCall Open(uint32_t card);
PciCall IoBase(uint32_t card);
PciCall MemBase(uint32_t card);
PciCall Write(uint32_t card, uint32_t port, uint32_t value);
PciCall Read(uint32_t card, uint32_t mode, uint32_t address, uint32_t length);
PciCall Control(uint32_t card, uint32_t value);
PciCall IntCommand(uint32_t card, uint32_t function, uint32_t address, uint32_t length);
PciCall Routine(uint32_t card, bool set);
PciCall CallOut(const char* name, uint32_t card);

struct FakeCard {
  uint32_t io_base = 0;
  uint32_t mem_base = 0;
  std::string text;            // identification text; empty: the buffer is left untouched
  int answers_after_resets = 1;  // the text comes once this many resets were seen
  uint8_t id_byte = 0;
  std::deque<std::vector<uint8_t>> blocks;   // newer family, served in order
  std::vector<uint8_t> samples = std::vector<uint8_t>(2560);  // older family sample area
  uint8_t adc[16][4] = {};     // older family ADC words
  // What the card saw.
  int resets = 0;
  bool text_requested = false;
  uint32_t sample_pos = 0;
  uint32_t adc_pos = 0;
  CH365_INT_ROUTINE routine = nullptr;
  bool command_ok = false;     // an interrupt command of 16 bytes with zero data arrived
};

class PciDouble {
 public:
  static PciDouble& Get();

  // Binds g_ch365 to the double with `devices` cards at indices 0..devices-1,
  // card k at io_base 0x1000 + 0x100 k; forgets every earlier record.
  void Install(uint32_t devices);
  // Marks which indices open (others return -1); for gaps in the device list.
  void SetPresent(uint32_t index, bool present);
  // Unbinds g_ch365 (the next LoadCh365Api opens the real library).
  void Uninstall();

  // The card state; hold Lock() while touching it with routines running.
  FakeCard& Card(uint32_t index) { return cards_[index]; }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  std::vector<PciCall> Calls();
  std::vector<PciCall> CallsOf(PciCall::Kind kind);
  std::vector<PciCall> CallsOfCard(uint32_t card);
  void ClearCalls();
  uint32_t OpenAttempts();

  // Runs card k's registered routine; false when none is registered.
  bool Fire(uint32_t card);

  // Routes the transport's call-outs (supervision, measurement, pipeline)
  // into the record as kCallOut entries.
  void RecordCallOuts();
  void RecordCallOut(const char* name, uint32_t card);
  uint32_t CountCallOuts(const char* name, uint32_t card);

  // The call set (C functions).
  static intptr_t DoOpen(uint32_t index, int, int);
  static int DoIoBase(uint32_t index, uint32_t* io_base);
  static int DoMemBase(uint32_t index, uint32_t* mem_base);
  static int DoWrite(uint32_t index, uint32_t port, uint8_t value);
  static int DoAccess(uint32_t index, uint32_t mode, uint32_t address, void* buffer, uint32_t length);
  static int DoControl(uint32_t index, uint32_t value);
  static int DoIntCommand(uint32_t index, const CH365_INT_COMMAND* command, uint32_t count);
  static int DoRoutine(uint32_t index, CH365_INT_ROUTINE routine);

 private:
  std::mutex mutex_;
  FakeCard cards_[16];
  bool present_[32] = {};
  std::vector<PciCall> calls_;
};

using testsupport::ConsoleCapture;

// Counts how often `needle` occurs in `text`.
size_t CountOf(const std::string& text, const std::string& needle);

using testsupport::ReferenceAlaw;
// Fills g_driver.alaw_table: BuildAlawTable(), or ReferenceAlaw when the
// table still comes out empty.
void PrepareAlawTable();

}  // namespace pcitest
