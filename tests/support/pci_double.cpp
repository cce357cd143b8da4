#include "pci_double.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "core/dsp/alaw.h"
#include "core/pci/ch365_api.h"
#include "core/pci/pci.h"
#include "core/state/driver_state.h"

namespace pcitest {

std::string Describe(const PciCall& c) {
  char buf[160];
  switch (c.kind) {
    case PciCall::kOpen: std::snprintf(buf, sizeof buf, "open(%u)", c.card); break;
    case PciCall::kIoBase: std::snprintf(buf, sizeof buf, "io_base(%u)", c.card); break;
    case PciCall::kMemBase: std::snprintf(buf, sizeof buf, "mem_base(%u)", c.card); break;
    case PciCall::kWrite: std::snprintf(buf, sizeof buf, "write(%u, port 0x%x, 0x%x)", c.card, c.a, c.b); break;
    case PciCall::kRead:
      std::snprintf(buf, sizeof buf, "read(%u, mode %u, addr 0x%x, len %u)", c.card, c.a, c.b, c.length);
      break;
    case PciCall::kControl: std::snprintf(buf, sizeof buf, "control(%u, 0x%x)", c.card, c.a); break;
    case PciCall::kIntCommand:
      std::snprintf(buf, sizeof buf, "int_command(%u, fn %u, addr 0x%x, len %u, count %u)", c.card, c.a, c.b,
                    c.length, c.count);
      break;
    case PciCall::kRoutine: std::snprintf(buf, sizeof buf, "routine(%u, %s)", c.card, c.a ? "set" : "none"); break;
    case PciCall::kCallOut: std::snprintf(buf, sizeof buf, "%s(%u)", c.name.c_str(), c.card); break;
  }
  return buf;
}

void PrintTo(const PciCall& call, std::ostream* os) { *os << Describe(call); }

PciCall MakeCall(PciCall::Kind kind, uint32_t card, uint32_t a, uint32_t b, uint32_t length) {
  PciCall c;
  c.kind = kind;
  c.card = card;
  c.a = a;
  c.b = b;
  c.length = length;
  return c;
}
PciCall IoBase(uint32_t card) { return MakeCall(PciCall::kIoBase, card); }
PciCall MemBase(uint32_t card) { return MakeCall(PciCall::kMemBase, card); }
PciCall Open(uint32_t card) { return MakeCall(PciCall::kOpen, card); }
PciCall Write(uint32_t card, uint32_t port, uint32_t value) { return MakeCall(PciCall::kWrite, card, port, value); }
PciCall Read(uint32_t card, uint32_t mode, uint32_t address, uint32_t length) {
  return MakeCall(PciCall::kRead, card, mode, address, length);
}
PciCall Control(uint32_t card, uint32_t value) { return MakeCall(PciCall::kControl, card, value); }
PciCall IntCommand(uint32_t card, uint32_t function, uint32_t address, uint32_t length) {
  PciCall c = MakeCall(PciCall::kIntCommand, card, function, address, length);
  c.count = 1;
  return c;
}
PciCall Routine(uint32_t card, bool set) { return MakeCall(PciCall::kRoutine, card, set ? 1u : 0u); }
PciCall CallOut(const char* name, uint32_t card) {
  PciCall c = MakeCall(PciCall::kCallOut, card);
  c.name = name;
  return c;
}

PciDouble& PciDouble::Get() {
  static PciDouble* d = new PciDouble;  // outlives every thread that may still call in
  return *d;
}

void PciDouble::Install(uint32_t devices) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (uint32_t k = 0; k < 16; ++k) {
      cards_[k] = FakeCard{};
      cards_[k].io_base = 0x1000 + 0x100 * k;
      cards_[k].mem_base = 0xF0000000u + 0x10000 * k;
    }
    for (uint32_t k = 0; k < 32; ++k) present_[k] = k < devices;
    calls_.clear();
  }
  cardcore::Ch365Api api;
  api.OpenDevice = DoOpen;
  api.GetIoBaseAddr = DoIoBase;
  api.GetMemBaseAddr = DoMemBase;
  api.WriteIoByte = DoWrite;
  api.AccessBlock = DoAccess;
  api.SetA15_A8 = DoControl;
  api.WriteIntCommand = DoIntCommand;
  api.SetIntRoutine = DoRoutine;
  cardcore::UseCh365Api(api);
}

void PciDouble::SetPresent(uint32_t index, bool present) {
  std::lock_guard<std::mutex> hold(mutex_);
  present_[index] = present;
}

void PciDouble::Uninstall() { cardcore::UseCh365Api(cardcore::Ch365Api{}); }

std::vector<PciCall> PciDouble::Calls() {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

std::vector<PciCall> PciDouble::CallsOf(PciCall::Kind kind) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<PciCall> out;
  for (const PciCall& c : calls_) {
    if (c.kind == kind) out.push_back(c);
  }
  return out;
}

std::vector<PciCall> PciDouble::CallsOfCard(uint32_t card) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<PciCall> out;
  for (const PciCall& c : calls_) {
    if (c.card == card) out.push_back(c);
  }
  return out;
}

void PciDouble::ClearCalls() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.clear();
}

uint32_t PciDouble::OpenAttempts() { return static_cast<uint32_t>(CallsOf(PciCall::kOpen).size()); }

bool PciDouble::Fire(uint32_t card) {
  CH365_INT_ROUTINE routine;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    routine = cards_[card].routine;
  }
  if (routine == nullptr) return false;
  routine();
  return true;
}

namespace {
void SuperviseSingleOut(uint32_t card) { PciDouble::Get().RecordCallOut("SuperviseTickSingle", card); }
void SuperviseDualOut(uint32_t card) { PciDouble::Get().RecordCallOut("SuperviseTickDual", card); }
void MeasureOut(uint32_t card) { PciDouble::Get().RecordCallOut("MeasurePciBlock", card); }
void ProcessOut(uint32_t card) { PciDouble::Get().RecordCallOut("DataProcCard", card); }
}  // namespace

void PciDouble::RecordCallOuts() {
  cardcore::g_pci_callouts = cardcore::PciCallOuts{SuperviseSingleOut, SuperviseDualOut, MeasureOut, ProcessOut};
}

void PciDouble::RecordCallOut(const char* name, uint32_t card) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back(CallOut(name, card));
}

uint32_t PciDouble::CountCallOuts(const char* name, uint32_t card) {
  std::lock_guard<std::mutex> hold(mutex_);
  return static_cast<uint32_t>(std::count(calls_.begin(), calls_.end(), CallOut(name, card)));
}

intptr_t PciDouble::DoOpen(uint32_t index, int, int) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  d.calls_.push_back(Open(index));
  return index < 32 && d.present_[index] ? static_cast<intptr_t>(index + 1) : -1;
}

int PciDouble::DoIoBase(uint32_t index, uint32_t* io_base) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  d.calls_.push_back(MakeCall(PciCall::kIoBase, index));
  *io_base = d.cards_[index & 15].io_base;
  return 1;
}

int PciDouble::DoMemBase(uint32_t index, uint32_t* mem_base) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  d.calls_.push_back(MakeCall(PciCall::kMemBase, index));
  *mem_base = d.cards_[index & 15].mem_base;
  return 1;
}

int PciDouble::DoWrite(uint32_t index, uint32_t port, uint8_t value) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  d.calls_.push_back(Write(index, port, value));
  FakeCard& c = d.cards_[index & 15];
  if (port == c.io_base + 1 && value == 0) {
    c.sample_pos = 0;
    c.adc_pos = 0;
  }
  if (port == c.io_base + 0xFA && value == 18) c.text_requested = true;
  return 1;
}

int PciDouble::DoAccess(uint32_t index, uint32_t mode, uint32_t address, void* buffer, uint32_t length) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  d.calls_.push_back(Read(index, mode, address, length));
  FakeCard& c = d.cards_[index & 15];
  auto* out = static_cast<uint8_t*>(buffer);
  if (mode == 18 && address == c.io_base && c.text_requested && length == 32) {
    c.text_requested = false;
    if (!c.text.empty() && c.resets >= c.answers_after_resets) {
      std::memcpy(out, c.text.c_str(), std::min<size_t>(c.text.size() + 1, 32));  // with its zero
    }
  } else if (mode == 18 && address == c.io_base + 0x80 && length == 8) {
    // Only bit 0 carries the identification; the other bits are noise.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(0xA4 | ((c.id_byte >> i) & 1));
  } else if (mode == 20 && address == c.io_base + 0x80) {
    if (length > 0) out[0] = 0x5A;
  } else if (mode == 18 && address == c.io_base && length == 4) {
    std::memcpy(out, c.adc[c.adc_pos % 16], 4);
    ++c.adc_pos;
  } else if (mode == 18 && address == c.io_base) {
    if (!c.blocks.empty()) {
      const std::vector<uint8_t>& block = c.blocks.front();
      std::memcpy(out, block.data(), std::min<size_t>(block.size(), length));
      c.blocks.pop_front();
    }
  } else if (mode == 26 && address == 0) {
    for (uint32_t i = 0; i < length; ++i) out[i] = c.samples[(c.sample_pos + i) % c.samples.size()];
    c.sample_pos += length;
  }
  return 1;
}

int PciDouble::DoControl(uint32_t index, uint32_t value) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  d.calls_.push_back(Control(index, value));
  if (value == 0x20) ++d.cards_[index & 15].resets;
  return 1;
}

int PciDouble::DoIntCommand(uint32_t index, const CH365_INT_COMMAND* command, uint32_t count) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  PciCall c = MakeCall(PciCall::kIntCommand, index, command->function, command->address, command->length);
  c.count = count;
  d.calls_.push_back(c);
  d.cards_[index & 15].command_ok = sizeof(*command) == 16 && command->data[0] == 0 && command->data[1] == 0 &&
                                    command->data[2] == 0 && command->data[3] == 0;
  return 1;
}

int PciDouble::DoRoutine(uint32_t index, CH365_INT_ROUTINE routine) {
  PciDouble& d = Get();
  std::lock_guard<std::mutex> hold(d.mutex_);
  d.calls_.push_back(Routine(index, routine != nullptr));
  d.cards_[index & 15].routine = routine;
  return 1;
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

void PrepareAlawTable() {
  cardcore::BuildAlawTable();
  bool empty = true;
  for (int16_t v : cardcore::g_driver.alaw_table) empty = empty && v == 0;
  if (!empty) return;
  for (int i = 0; i < 256; ++i) cardcore::g_driver.alaw_table[i] = ReferenceAlaw(static_cast<uint8_t>(i));
}

}  // namespace pcitest
