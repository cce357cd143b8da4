// Simulated PCI bridge: the CH365m call set in front of simulated cards of
// both PCI families.
//
// Threads: the calls come from any thread of the driver (console, timer,
// interrupt routine). Every card's state is guarded by its own mutex; the
// library thread (Pacer) takes it to build a block and releases it before it
// calls the card's routine, so a routine may call back into the library.
// Routines of all cards are called from the one library thread in card order
// and never overlap.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#pragma GCC visibility push(default)
#include "platform/bridge/ch365.h"
#pragma GCC visibility pop

#include "platform/sim/bus_instance.h"
#include "platform/sim/card_formats.h"
#include "platform/sim/line_model.h"
#include "platform/sim/pacer.h"
#include "platform/sim/scenario.h"

namespace plat::sim {
namespace {

constexpr uint32_t kIoBase0 = 0xD000;
constexpr uint32_t kMemBase0 = 0xF0000000u;
constexpr uint32_t kModeIo = 18, kModeIoByte = 20, kModeArea = 26;
constexpr double kBlockMs = 20.0;
constexpr int64_t kRestartHoldNs = 1000000;  // the 0x20 line must stay up 1 ms

struct PciCard {
  const CardSetup* setup = nullptr;
  uint32_t io_base = 0, mem_base = 0;
  const uint8_t* wiring = nullptr;  // converter position -> line

  std::mutex mu;
  std::condition_variable idle;  // signalled when a routine call returns
  // guarded by mu
  bool open = false;
  uint8_t control = 0;          // last A15-A8 value
  int64_t raised_at_ns = 0;     // when the 0x20 line last went up
  bool held_long = false;       // the last 0x20 pulse lasted at least 1 ms
  bool running = false;         // newer: processor runs
  bool armed = false;           // older: interrupt armed
  uint8_t last_control_write = 0xFF;
  bool stalled = false;
  bool text_pending = false;
  uint32_t conv_pos = 0, area_pos = 0, id_pos = 0;
  std::vector<uint8_t> block;   // newer: last block; older: last A-law area
  uint8_t tick_readings[16] = {};  // older: readings of the last block, by position
  CH365_INT_ROUTINE routine = nullptr;
  bool calling = false;

  // library thread only
  LineRenderer render[16];
  size_t next_stall = 0;          // index into stalls
  std::vector<double> stalls;     // stall times, sorted
  std::vector<uint64_t> bad_blocks;  // block numbers that go out badly framed, sorted
  size_t next_bad = 0;
};

class PciBus {
 public:
  PciBus() : scenario_(LoadScenarioForBus(Bus::kPci)) {
    cards_.reserve(scenario_.cards.size());
    for (size_t i = 0; i < scenario_.cards.size(); ++i) {
      auto c = std::make_unique<PciCard>();
      c->setup = &scenario_.cards[i];
      c->io_base = kIoBase0 + 0x100 * static_cast<uint32_t>(i);
      c->mem_base = kMemBase0 + 0x10000 * static_cast<uint32_t>(i);
      c->wiring = c->setup->family == Family::kOlder ? OlderWiring(c->setup->id_byte)
                                                    : NewerWiring(c->setup->lines);
      c->block.assign(c->setup->family == Family::kOlder ? kOlderAreaBytes
                                                        : NewerBlockBytes(c->setup->lines),
                      0);
      for (int l = 0; l < 16; ++l) c->render[l].Bind(&c->setup->line[l]);
      for (const Fault& f : c->setup->faults) {
        if (f.kind == Fault::kStall) c->stalls.push_back(f.at_ms);
        if (f.kind == Fault::kBadFrame) {
          // first block delivered at or after at_ms (block k is delivered at 20(k+1) ms)
          const double k0 = std::ceil(f.at_ms / kBlockMs) - 1.0;
          const uint64_t first = k0 > 0 ? static_cast<uint64_t>(k0) : 0;
          const uint64_t every = std::max<uint64_t>(1, static_cast<uint64_t>(f.every_ms / kBlockMs + 0.5));
          for (int k = 0; k < f.count; ++k) c->bad_blocks.push_back(first + every * k);
        }
      }
      std::sort(c->stalls.begin(), c->stalls.end());
      std::sort(c->bad_blocks.begin(), c->bad_blocks.end());
      cards_.push_back(std::move(c));
    }
    if (!cards_.empty())
      pacer_.Start(kBlockMs, scenario_.speed, [this](uint64_t s) noexcept { Step(s); });
  }
  ~PciBus() { pacer_.Stop(); }

  PciCard* Card(uint32_t index) { return index < cards_.size() ? cards_[index].get() : nullptr; }
  PciCard* OpenCard(uint32_t index) {
    PciCard* c = Card(index);
    if (!c) return nullptr;
    std::lock_guard<std::mutex> lock(c->mu);
    return c->open ? c : nullptr;
  }
  Pacer& pacer() { return pacer_; }

  // Reading of converter position p of an older card at scenario time t.
  static uint8_t TickReading(const PciCard& c, int p, double t) {
    return PerTickReading(CardLineVolts(*c.setup, WiredLine(c.wiring, p), t));
  }

 private:
  void Step(uint64_t block) noexcept {
    const double end_ms = (block + 1) * kBlockMs;  // delivery time of this block
    for (auto& cp : cards_) {
      PciCard& c = *cp;
      CH365_INT_ROUTINE routine = nullptr;
      {
        std::lock_guard<std::mutex> lock(c.mu);
        while (c.next_stall < c.stalls.size() && c.stalls[c.next_stall] <= end_ms) {
          c.stalled = true;
          ++c.next_stall;
        }
        bool bad = false;
        while (c.next_bad < c.bad_blocks.size() && c.bad_blocks[c.next_bad] <= block)
          bad |= c.bad_blocks[c.next_bad++] == block;
        const bool interrupts =
            c.open && !c.stalled && (c.setup->family == Family::kOlder ? c.armed : c.running);
        if (!interrupts || !c.routine) continue;
        Build(c, block, bad);
        routine = c.routine;
        c.calling = true;
      }
      routine();
      {
        std::lock_guard<std::mutex> lock(c.mu);
        c.calling = false;
      }
      c.idle.notify_all();
    }
  }

  // Builds the block the card delivers at the end of block period `block`.
  static void Build(PciCard& c, uint64_t block, bool bad) {
    const int lines = c.setup->lines;
    LineSamples samples[16];
    for (int l = 0; l < lines; ++l) c.render[l].Render(block, samples[l]);
    const double t0 = block * kBlockMs;
    if (c.setup->family == Family::kOlder) {
      EncodeOlderArea(lines, samples, c.block.data());
      for (int p = 0; p < 16; ++p) c.tick_readings[p] = TickReading(c, p, t0 + kBlockMs);
      return;
    }
    uint8_t readings[5][16];
    for (int j = 0; j < 5; ++j) {
      const double t = t0 + 4.0 * j;  // five readings, 4 ms apart
      for (int p = 0; p < 16; ++p) {
        readings[j][p] = BlockReading(CardLineVolts(*c.setup, WiredLine(c.wiring, p), t));
      }
    }
    EncodeNewerBlock(lines, samples, readings, bad, c.block.data());
  }

  Scenario scenario_;
  std::vector<std::unique_ptr<PciCard>> cards_;
  Pacer pacer_;
};

constinit BusInstance<PciBus> g_bus;

PciBus* TheBus() { return g_bus.Get(); }
PciBus* BusIfStarted() { return g_bus.IfStarted(); }

void ReadIo(PciCard& c, PciBus& bus, uint8_t* buf, uint32_t len) {
  if (c.text_pending) {  // identification text request
    c.text_pending = false;
    if (c.setup->family != Family::kNewer) return;  // older cards do not answer
    const std::string& t = c.setup->id_text;
    for (uint32_t i = 0; i < len; ++i) buf[i] = i < t.size() ? static_cast<uint8_t>(t[i]) : 0;
    return;
  }
  if (c.setup->family == Family::kNewer) {
    std::memcpy(buf, c.block.data(), std::min<size_t>(len, c.block.size()));
    return;
  }
  // older: ADC words, one per 4 bytes; 4/8-line cards have 8 positions
  const uint32_t positions = c.setup->lines == 16 ? 16 : 8;
  const bool at_block = bus.pacer().OnThread() && c.calling;
  const double now = bus.pacer().NowMs();
  for (uint32_t i = 0; i + 4 <= len; i += 4) {
    const int p = static_cast<int>(c.conv_pos % positions);
    buf[i] = static_cast<uint8_t>(p);
    buf[i + 1] = 0;
    buf[i + 2] = 0;
    buf[i + 3] = at_block ? c.tick_readings[p] : PciBus::TickReading(c, p, now);
    ++c.conv_pos;
  }
}

}  // namespace
}  // namespace plat::sim

using plat::sim::PciCard;

extern "C" {

intptr_t CH365mOpenDevice(uint32_t index, int enable_memory, int enable_interrupt) {
  PciCard* c = plat::sim::TheBus()->Card(index);
  if (!c) return -1;
  std::lock_guard<std::mutex> lock(c->mu);
  c->open = true;
  return static_cast<intptr_t>(index) + 1;
}

int CH365mGetIoBaseAddr(uint32_t index, uint32_t* io_base) {
  plat::sim::PciBus* bus = plat::sim::BusIfStarted();
  PciCard* c = bus ? bus->OpenCard(index) : nullptr;
  if (!c || !io_base) return 0;
  *io_base = c->io_base;
  return 1;
}

int CH365mGetMemBaseAddr(uint32_t index, uint32_t* mem_base) {
  plat::sim::PciBus* bus = plat::sim::BusIfStarted();
  PciCard* c = bus ? bus->OpenCard(index) : nullptr;
  if (!c || !mem_base) return 0;
  *mem_base = c->mem_base;
  return 1;
}

int CH365mWriteIoByte(uint32_t index, uint32_t port, uint8_t value) {
  plat::sim::PciBus* bus = plat::sim::BusIfStarted();
  PciCard* c = bus ? bus->OpenCard(index) : nullptr;
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mu);
  const uint32_t off = port - c->io_base;
  switch (off) {
    case 0x00:  // control port
      if (c->setup->family == plat::sim::Family::kOlder) {
        if (value == 0) {
          c->armed = false;
        } else if (value == 7 && c->last_control_write == 0) {
          c->armed = true;
          c->stalled = false;  // re-arming restarts a stalled card
        }
      }
      c->last_control_write = value;
      return 1;
    case 0x01:
      if (value == 0) c->conv_pos = c->area_pos = c->id_pos = 0;
      return 1;
    case 0xFA:
      if (value == 18) c->text_pending = true;
      return 1;
    default:
      return off < 0x100 ? 1 : 0;
  }
}

int CH365mAccessBlock(uint32_t index, uint32_t mode, uint32_t address, void* buffer, uint32_t length) {
  plat::sim::PciBus* bus = plat::sim::BusIfStarted();
  PciCard* c = bus ? bus->OpenCard(index) : nullptr;
  if (!c || (!buffer && length)) return 0;
  auto* buf = static_cast<uint8_t*>(buffer);
  std::lock_guard<std::mutex> lock(c->mu);
  if (mode == plat::sim::kModeIo && address == c->io_base) {
    plat::sim::ReadIo(*c, *bus, buf, length);
    return 1;
  }
  if (mode == plat::sim::kModeIo && address == c->io_base + 0x80) {
    // identification byte, one bit per byte in bit 0; the other bits float
    for (uint32_t i = 0; i < length; ++i, ++c->id_pos)
      buf[i] = static_cast<uint8_t>(0xA4 | ((c->setup->id_byte >> (c->id_pos % 8)) & 1));
    return 1;
  }
  if (mode == plat::sim::kModeIoByte && address == c->io_base + 0x80) {
    if (length) std::memset(buf, 0, length);
    return 1;
  }
  if (mode == plat::sim::kModeArea && address == 0) {
    if (c->setup->family != plat::sim::Family::kOlder) return 1;
    for (uint32_t i = 0; i < length; ++i)
      buf[i] = c->block[(c->area_pos + i) % plat::sim::kOlderAreaBytes];
    c->area_pos = (c->area_pos + length) % plat::sim::kOlderAreaBytes;
    return 1;
  }
  return 0;
}

int CH365mSetA15_A8(uint32_t index, uint32_t value) {
  plat::sim::PciBus* bus = plat::sim::BusIfStarted();
  PciCard* c = bus ? bus->OpenCard(index) : nullptr;
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mu);
  const bool was_up = c->control & 0x20, up = value & 0x20;
  const int64_t now = plat::sim::MonotonicNs();
  if (up && !was_up) c->raised_at_ns = now;
  if (!up && was_up) c->held_long = now - c->raised_at_ns >= plat::sim::kRestartHoldNs;
  if (c->setup->family == plat::sim::Family::kOlder) {
    if (up) c->armed = false;  // reset
  } else if (up) {
    c->running = false;
  } else if (value == 0x40) {
    if (c->stalled && c->held_long) c->stalled = false;  // a proper restart clears a stall
    c->running = true;
  } else {
    c->running = false;
  }
  c->control = static_cast<uint8_t>(value);
  return 1;
}

int CH365mWriteIntCommand(uint32_t index, const CH365_INT_COMMAND* command, uint32_t count) {
  plat::sim::PciBus* bus = plat::sim::BusIfStarted();
  PciCard* c = bus ? bus->OpenCard(index) : nullptr;
  return c && command && count ? 1 : 0;
}

int CH365mSetIntRoutine(uint32_t index, CH365_INT_ROUTINE routine) {
  plat::sim::PciBus* bus = plat::sim::BusIfStarted();
  PciCard* c = bus ? bus->Card(index) : nullptr;
  if (!c) return 0;
  std::unique_lock<std::mutex> lock(c->mu);
  c->routine = routine;
  if (!routine && !bus->pacer().OnThread()) c->idle.wait(lock, [c] { return !c->calling; });
  return 1;
}

// Why the bus offers no device: an error in the scenario file, or nothing.
const char* CH365mGetStatusText(void) {
  plat::sim::TheBus();  // the scenario is read when the bus is made
  return plat::sim::ScenarioError();
}

}  // extern "C"
