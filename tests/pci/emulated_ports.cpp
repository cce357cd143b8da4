// The port accesses of the PCI bridge served by the simulator's card model,
// for a test build of the UIO bridge (bin/hw-emulated/libCH365DLL.so). Only the
// port seam (platform/hw/pci_ports.h) is replaced: discovery in sysfs, the UIO
// node and the command register are the bridge's own, under a umockdev
// testbed.
//
// The simulator's PCI library (CARDCORE_EMULATED_PCI_SIM) holds the cards; an
// access to port offset N of card k becomes the simulator's call at its own
// port base + N. The simulator's interrupt of card k stands for the card's
// line going up, and this side plays the kernel's part: it masks the line
// (INTx disable in the card's config file), counts the interrupt on the UIO
// node (a pseudo-terminal whose other side is the fd number k of
// CARDCORE_EMULATED_UIO_FDS), and waits until the bridge has unmasked it again,
// so a card interrupts only when the previous interrupt was served.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bridge/ch365.h"
#include "platform/hw/pci_ports.h"

namespace plat::hw {
namespace {

constexpr int kCards = 16;
constexpr uint32_t kModeIoRead = 18, kModeMemRead = 26;

struct Sim {
  decltype(&CH365mOpenDevice) open = nullptr;
  decltype(&CH365mGetIoBaseAddr) io_base = nullptr;
  decltype(&CH365mWriteIoByte) write = nullptr;
  decltype(&CH365mAccessBlock) block = nullptr;
  decltype(&CH365mSetA15_A8) lines = nullptr;
  decltype(&CH365mSetIntRoutine) routine = nullptr;
};

Sim* TheSim() {
  static Sim* sim = [] () -> Sim* {
    const char* path = std::getenv("CARDCORE_EMULATED_PCI_SIM");
    void* lib = path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!lib) {
      std::fprintf(stderr, "emulated ports: cannot load the simulator (%s)\n", path ? dlerror() : "unset");
      return nullptr;
    }
    auto* s = new Sim;
    s->open = reinterpret_cast<decltype(s->open)>(dlsym(lib, "CH365mOpenDevice"));
    s->io_base = reinterpret_cast<decltype(s->io_base)>(dlsym(lib, "CH365mGetIoBaseAddr"));
    s->write = reinterpret_cast<decltype(s->write)>(dlsym(lib, "CH365mWriteIoByte"));
    s->block = reinterpret_cast<decltype(s->block)>(dlsym(lib, "CH365mAccessBlock"));
    s->lines = reinterpret_cast<decltype(s->lines)>(dlsym(lib, "CH365mSetA15_A8"));
    s->routine = reinterpret_cast<decltype(s->routine)>(dlsym(lib, "CH365mSetIntRoutine"));
    return s;
  }();
  return sim;
}

int UioMasterFd(uint32_t index) {
  const char* list = std::getenv("CARDCORE_EMULATED_UIO_FDS");
  if (!list) return -1;
  std::string s(list);
  for (uint32_t i = 0; i < index; ++i) {
    const size_t comma = s.find(',');
    if (comma == std::string::npos) return -1;
    s = s.substr(comma + 1);
  }
  return std::atoi(s.c_str());
}

// What the kernel does for card k: mask, count, then wait for the unmask.
struct Line {
  int uio_master = -1;
  int config_fd = -1;
  uint32_t count = 0;
};
Line g_lines[kCards];

bool Masked(int config_fd) {
  uint8_t reg[2] = {};
  if (pread(config_fd, reg, 2, 4) != 2) return false;
  return reg[1] & 0x04;  // bit 10 of the command register
}

void SetMask(int config_fd) {
  uint8_t reg[2] = {};
  if (pread(config_fd, reg, 2, 4) != 2) return;
  reg[1] = static_cast<uint8_t>(reg[1] | 0x04);
  (void)!pwrite(config_fd, reg, 2, 4);
}

template <int k>
void Interrupt() {
  Line& l = g_lines[k];
  if (Masked(l.config_fd)) return;  // the line is masked: the interrupt waits in the card
  SetMask(l.config_fd);
  ++l.count;
  uint8_t bytes[4];
  std::memcpy(bytes, &l.count, 4);
  if (write(l.uio_master, bytes, 4) != 4) return;
  // The card's data for this interrupt stays until the bridge has served it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (Masked(l.config_fd) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

template <size_t... k>
constexpr auto MakeTable(std::index_sequence<k...>) {
  return std::array<CH365_INT_ROUTINE, sizeof...(k)>{&Interrupt<static_cast<int>(k)>...};
}
constexpr auto kRoutines = MakeTable(std::make_index_sequence<kCards>{});

class EmulatedPorts : public PortAccess {
 public:
  EmulatedPorts(Sim* sim, uint32_t index, uint32_t base) : sim_(sim), index_(index), base_(base) {}
  bool Out(uint32_t offset, uint8_t value) override {
    return sim_->write(index_, base_ + offset, value) == 1;
  }
  bool InRepeat(uint32_t offset, uint8_t* buf, uint32_t len) override {
    return sim_->block(index_, kModeIoRead, base_ + offset, buf, len) == 1;
  }
  bool MemRepeat(uint32_t offset, uint8_t* buf, uint32_t len) override {
    return sim_->block(index_, kModeMemRead, offset, buf, len) == 1;
  }
  bool SetAddressLines(uint8_t value) override { return sim_->lines(index_, value) == 1; }

 private:
  Sim* sim_;
  uint32_t index_, base_;
};

}  // namespace

std::unique_ptr<PortAccess> OpenPorts(const PciCardInfo& card, std::string* error) {
  Sim* sim = TheSim();
  if (!sim || card.index >= kCards) {
    *error = "no simulated card behind the emulated ports";
    return nullptr;
  }
  uint32_t base = 0;
  if (sim->open(card.index, 1, 1) == -1 || sim->io_base(card.index, &base) != 1) {
    *error = "the simulator has no card " + std::to_string(card.index);
    return nullptr;
  }
  Line& l = g_lines[card.index];
  l.uio_master = UioMasterFd(card.index);
  l.config_fd = open((card.sysfs_dir + "/config").c_str(), O_RDWR | O_CLOEXEC);
  if (l.uio_master < 0 || l.config_fd < 0) {
    *error = "no UIO master or config file for the emulated interrupt";
    return nullptr;
  }
  sim->routine(card.index, kRoutines[card.index]);
  return std::make_unique<EmulatedPorts>(sim, card.index, base);
}

}  // namespace plat::hw
