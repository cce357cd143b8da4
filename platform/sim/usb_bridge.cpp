// Simulated USB bridge: the CH375 call set in front of simulated USB cards.
//
// Threads: the calls come from any thread of the driver (console, reader).
// Every card's state is guarded by its own mutex. The library thread (Pacer,
// one step per 5 ms of scenario time) sends the interrupt records and fills the
// upload buffers; it calls the interrupt routines without holding any lock, one
// at a time, in card order.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#pragma GCC visibility push(default)
#include "platform/bridge/ch375.h"
#pragma GCC visibility pop

#include "platform/byte_ring.h"
#include "platform/sim/bus_instance.h"
#include "platform/sim/card_formats.h"
#include "platform/sim/line_model.h"
#include "platform/sim/pacer.h"
#include "platform/sim/scenario.h"
#include "platform/sim/usb_card_model.h"

namespace plat::sim {
namespace {

constexpr double kStepMs = UsbCardModel::kStepMs;
constexpr int kStepsPerBlock = UsbCardModel::kStepsPerBlock;
constexpr uint32_t kUnit = 64;

struct UsbCard {
  const CardSetup* setup = nullptr;
  size_t block_bytes = 0;

  std::mutex mu;
  std::condition_variable idle;
  // guarded by mu
  bool open = false;
  bool stalled = false;
  UsbCardModel model;  // what the card sends; started by the start command
  bool upload_on = false;
  plat::ByteRing ring;  // upload buffer, capacity upload_blocks * block_bytes
  uint64_t dropped_blocks = 0;
  CH375_INT_ROUTINE routine = nullptr;
  bool calling = false;
  std::vector<Fault> read_faults;  // read_fail / short_read, with remaining counts

  // library thread only
  size_t next_stall = 0;
  std::vector<double> stalls;
};

class UsbBus {
 public:
  UsbBus() : scenario_(LoadScenarioForBus(Bus::kUsb)) {
    for (size_t i = 0; i < scenario_.cards.size(); ++i) {
      auto c = std::make_unique<UsbCard>();
      c->setup = &scenario_.cards[i];
      c->model.Bind(c->setup);
      c->block_bytes = c->model.block_bytes();
      c->ring.Reserve(c->block_bytes * static_cast<size_t>(c->setup->upload_blocks));
      for (const Fault& f : c->setup->faults) {
        if (f.kind == Fault::kStall) c->stalls.push_back(f.at_ms);
        if (f.kind == Fault::kReadFail || f.kind == Fault::kShortRead) c->read_faults.push_back(f);
      }
      std::sort(c->stalls.begin(), c->stalls.end());
      std::stable_sort(c->read_faults.begin(), c->read_faults.end(),
                       [](const Fault& a, const Fault& b) { return a.at_ms < b.at_ms; });
      cards_.push_back(std::move(c));
    }
    if (!cards_.empty())
      pacer_.Start(kStepMs, scenario_.speed, [this](uint64_t s) noexcept { Step(s); });
  }
  ~UsbBus() { pacer_.Stop(); }

  UsbCard* Card(uint32_t index) { return index < cards_.size() ? cards_[index].get() : nullptr; }
  Pacer& pacer() { return pacer_; }

 private:
  void Step(uint64_t step) noexcept {
    const double now_ms = (step + 1) * kStepMs;
    for (auto& cp : cards_) {
      UsbCard& c = *cp;
      uint8_t records[3][8];
      int n = 0;
      CH375_INT_ROUTINE routine = nullptr;
      {
        std::lock_guard<std::mutex> lock(c.mu);
        while (c.next_stall < c.stalls.size() && c.stalls[c.next_stall] <= now_ms) {
          c.stalled = true;
          ++c.next_stall;
        }
        if (!c.open || c.stalled || !c.model.Active(now_ms)) continue;
        n = c.model.Records(now_ms, records);
        if ((step + 1) % kStepsPerBlock == 0 && c.upload_on) {
          uint8_t data[2560];
          c.model.Block((step + 1) / kStepsPerBlock - 1, data);
          c.dropped_blocks += c.ring.Push(data, c.block_bytes, c.block_bytes);
        }
        if (n == 0 || !c.routine) continue;
        routine = c.routine;
        c.calling = true;
      }
      for (int i = 0; i < n; ++i) {
        uint8_t data[64] = {};  // the routine may look at more than 8 bytes
        std::memcpy(data, records[i], 8);
        routine(data);
      }
      {
        std::lock_guard<std::mutex> lock(c.mu);
        c.calling = false;
      }
      c.idle.notify_all();
    }
  }

  Scenario scenario_;
  std::vector<std::unique_ptr<UsbCard>> cards_;
  Pacer pacer_;
};

constinit BusInstance<UsbBus> g_bus;

UsbBus* TheBus() { return g_bus.Get(); }
UsbBus* BusIfStarted() { return g_bus.IfStarted(); }

// The card, open or not, once the bus exists.
UsbCard* CardIfStarted(uint32_t index) {
  UsbBus* bus = BusIfStarted();
  return bus ? bus->Card(index) : nullptr;
}

// The calls the simulated card accepts and ignores: 1 while the device is open.
int AcceptWhenOpen(uint32_t index) {
  UsbCard* c = CardIfStarted(index);
  if (!c) return 0;
  std::lock_guard<std::mutex> lock(c->mu);
  return c->open ? 1 : 0;
}

// Stops the card's interrupt routine and waits until a running call returned.
void WaitIdle(UsbCard& c, std::unique_lock<std::mutex>& lock) {
  if (!BusIfStarted()->pacer().OnThread()) c.idle.wait(lock, [&c] { return !c.calling; });
}

}  // namespace
}  // namespace plat::sim

using plat::sim::UsbCard;

extern "C" {

intptr_t CH375OpenDevice(uint32_t index) {
  UsbCard* c = plat::sim::TheBus()->Card(index);
  if (!c) return -1;
  std::lock_guard<std::mutex> lock(c->mu);
  c->open = true;
  return static_cast<intptr_t>(index) + 1;
}

void CH375CloseDevice(uint32_t index) {
  UsbCard* c = plat::sim::CardIfStarted(index);
  if (!c) return;
  std::unique_lock<std::mutex> lock(c->mu);
  if (!c->open) return;
  c->open = false;
  c->model.Stop();
  c->upload_on = false;
  c->routine = nullptr;
  c->ring.Clear();
  if (c->dropped_blocks)
    std::fprintf(stderr, "cardcore-sim: USB device %u dropped %llu audio blocks (upload buffer full)\n",
                 index, static_cast<unsigned long long>(c->dropped_blocks));
  c->dropped_blocks = 0;
  plat::sim::WaitIdle(*c, lock);
}

uint32_t CH375GetVersion(void) { return 0x23; }

#define SIM_OPEN_CARD_OR(fail)                    \
  UsbCard* c = plat::sim::CardIfStarted(index);   \
  if (!c) return fail;                            \
  std::unique_lock<std::mutex> lock(c->mu);       \
  if (!c->open) return fail

int CH375SetTimeoutEx(uint32_t index, uint32_t, uint32_t, uint32_t, uint32_t) {
  return plat::sim::AcceptWhenOpen(index);
}

int CH375SetTimeout(uint32_t index, uint32_t, uint32_t) { return plat::sim::AcceptWhenOpen(index); }

int CH375ResetDevice(uint32_t index) {
  SIM_OPEN_CARD_OR(0);
  c->model.Stop();  // a reset card waits for its start command
  c->ring.Clear();
  return 1;
}

int CH375ResetInter(uint32_t index) { return plat::sim::AcceptWhenOpen(index); }

int CH375ResetAux(uint32_t index) { return plat::sim::AcceptWhenOpen(index); }

int CH375ResetRead(uint32_t index) { return plat::sim::AcceptWhenOpen(index); }

int CH375ResetWrite(uint32_t index) { return plat::sim::AcceptWhenOpen(index); }

int CH375SetExclusive(uint32_t index, uint32_t) { return plat::sim::AcceptWhenOpen(index); }

int CH375SetIntRoutine(uint32_t index, CH375_INT_ROUTINE routine) {
  SIM_OPEN_CARD_OR(0);
  c->routine = routine;
  if (!routine) plat::sim::WaitIdle(*c, lock);
  return 1;
}

int CH375SetBufUpload(uint32_t index, uint32_t enable) {
  SIM_OPEN_CARD_OR(0);
  c->upload_on = enable != 0;
  c->ring.Clear();
  return 1;
}

int CH375SetBufDownload(uint32_t index, uint32_t) { return plat::sim::AcceptWhenOpen(index); }

int32_t CH375QueryBufUpload(uint32_t index) {
  SIM_OPEN_CARD_OR(-1);
  if (!c->upload_on) return 0;
  return static_cast<int32_t>(c->ring.size() / plat::sim::kUnit);
}

int CH375ReadData(uint32_t index, void* buffer, uint32_t* length) {
  SIM_OPEN_CARD_OR(0);
  if (!length || (!buffer && *length)) return 0;
  const double now = plat::sim::BusIfStarted()->pacer().NowMs();
  size_t want = *length;
  for (plat::sim::Fault& f : c->read_faults) {
    if (f.at_ms > now || f.count <= 0) continue;
    --f.count;
    if (f.kind == plat::sim::Fault::kReadFail) {
      *length = 0;
      return 0;
    }
    want = std::min<size_t>(want, f.bytes);
    break;
  }
  *length = static_cast<uint32_t>(c->ring.Pop(static_cast<uint8_t*>(buffer), want));
  return 1;
}

int CH375WriteAuxData(uint32_t index, const void* buffer, uint32_t* length) {
  SIM_OPEN_CARD_OR(0);
  if (!length || (!buffer && *length)) return 0;
  static constexpr uint8_t kStart[8] = {};
  if (*length >= 8 && std::memcmp(buffer, kStart, 8) == 0) {
    c->model.Start(plat::sim::BusIfStarted()->pacer().NowMs());  // also restarts a stalled card
    c->stalled = false;
  }
  return 1;  // everything written
}

// Why the bus offers no device: an error in the scenario file, or nothing.
const char* CH375GetStatusText(void) {
  plat::sim::TheBus();  // the scenario is read when the bus is made
  return plat::sim::ScenarioError();
}

}  // extern "C"
