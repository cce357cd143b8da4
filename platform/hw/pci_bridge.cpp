// PCI bridge over Linux UIO: the CH365m call set in front of real PCI cards
// bound to the kernel's uio_pci_generic driver.
//
// Devices: every PCI device whose vendor:device pair is in CARDCORE_PCI_IDS
// (default 4348:5049), in the order of their PCI addresses (domain, bus, slot,
// function), as /sys/bus/pci/devices lists them. CARDCORE_HW_ROOT, when set,
// is put in front of /sys and /dev (a test tree).
//
// Ports: the card's I/O BAR, through pci_ports.h. Port addresses of the calls
// are the BAR's start (the I/O base the core is given) plus an offset; mode 18
// and mode 20 block reads read one port repeatedly, mode 26 reads one address
// of the memory BAR repeatedly; the A15-A8 lines go through pci_ports.h too.
//
// Interrupts: uio_pci_generic masks the card's interrupt line (INTx disable in
// the PCI command register) on every interrupt and counts it on /dev/uioN. The
// bridge's own thread waits on the UIO nodes of all cards with a routine; for
// each interrupt it runs the card's interrupt command, calls the routine, and
// unmasks the line again through the command register. Routines of all cards
// are called from that one thread, one at a time; removing a routine waits for
// a running call.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#pragma GCC visibility push(default)
#include "platform/bridge/ch365.h"
#pragma GCC visibility pop

#include "platform/hw/id_list.h"
#include "platform/hw/pci_ports.h"
#include "platform/sim/bus_instance.h"

namespace plat::hw {
namespace {

constexpr uint32_t kMaxDevices = 16;
constexpr uint32_t kModeIoRead = 18, kModeIoByte = 20, kModeMemRead = 26;
constexpr uint16_t kIntxDisable = 1u << 10;  // PCI command register bit
constexpr uint32_t kCommandOffset = 4;        // command register in config space

std::string Root() {
  const char* r = std::getenv("CARDCORE_HW_ROOT");
  return r ? r : "";
}

bool ReadText(const std::string& path, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n < 0) return false;
  out->assign(buf, static_cast<size_t>(n));
  return true;
}

unsigned long ReadHex(const std::string& path) {
  std::string t;
  if (!ReadText(path, &t)) return ~0ul;
  char* end = nullptr;
  const unsigned long v = std::strtoul(t.c_str(), &end, 16);
  return end == t.c_str() ? ~0ul : v;
}

// The first I/O and the first memory BAR, from the "resource" file: one line
// "start end flags" per resource, BARs 0 to 5 first.
void ReadBars(PciCardInfo& c) {
  std::string t;
  if (!ReadText(c.sysfs_dir + "/resource", &t)) return;
  size_t pos = 0;
  for (int bar = 0; bar < 6 && pos < t.size(); ++bar) {
    const size_t eol = t.find('\n', pos);
    const std::string line = t.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? t.size() : eol + 1;
    unsigned long long start = 0, end = 0, flags = 0;
    if (std::sscanf(line.c_str(), "%llx %llx %llx", &start, &end, &flags) != 3 || end < start ||
        (start == 0 && end == 0))
      continue;
    const uint64_t size = end - start + 1;
    if ((flags & 0x100) && c.io_bar < 0) {  // IORESOURCE_IO
      c.io_bar = bar;
      c.io_start = start;
      c.io_size = size;
    } else if ((flags & 0x200) && c.mem_bar < 0) {  // IORESOURCE_MEM
      c.mem_bar = bar;
      c.mem_start = start;
      c.mem_size = size;
    }
  }
}

// The cards present, in address order.
std::vector<PciCardInfo> FindCards() {
  std::vector<IdPair> ids = ParseIdList(std::getenv("CARDCORE_PCI_IDS"), kDefaultPciIds);
  if (ids.empty()) {
    std::fprintf(stderr, "cardcore: CARDCORE_PCI_IDS has no vendor:device pair; using %s\n",
                 kDefaultPciIds);
    ids = ParseIdList(kDefaultPciIds, kDefaultPciIds);
  }
  const std::string dir = Root() + "/sys/bus/pci/devices";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());  // fixed-width hexadecimal: address order
  std::vector<PciCardInfo> cards;
  for (const std::string& n : names) {
    PciCardInfo c;
    c.address = n;
    c.sysfs_dir = dir + "/" + n;
    const unsigned long vendor = ReadHex(c.sysfs_dir + "/vendor");
    const unsigned long device = ReadHex(c.sysfs_dir + "/device");
    if (!std::any_of(ids.begin(), ids.end(), [&](const IdPair& id) {
          return id.vendor == vendor && id.product == device;
        }))
      continue;
    ReadBars(c);
    c.index = static_cast<uint32_t>(cards.size());
    cards.push_back(std::move(c));
  }
  return cards;
}

// The UIO node of the card ("/dev/uioN"), or empty when it is not bound to a
// UIO driver.
std::string UioNode(const PciCardInfo& c) {
  std::string node;
  if (DIR* d = opendir((c.sysfs_dir + "/uio").c_str())) {
    while (dirent* e = readdir(d))
      if (std::strncmp(e->d_name, "uio", 3) == 0) node = Root() + "/dev/" + e->d_name;
    closedir(d);
  }
  return node;
}

struct Device {
  // set once by the open, before `ports` is published; read-only afterwards
  PciCardInfo info;
  int uio_fd = -1;
  int config_fd = -1;
  std::unique_ptr<PortAccess> owner;
  std::atomic<PortAccess*> ports{nullptr};  // non-null: open

  std::mutex mu;
  std::condition_variable idle;
  // guarded by mu
  CH365_INT_ROUTINE routine = nullptr;
  bool calling = false;
  bool have_command = false;
  CH365_INT_COMMAND command{};
  bool failed = false;  // its UIO node failed: no more interrupts

  PortAccess* Ports() const { return ports.load(std::memory_order_acquire); }
  uint32_t Offset(uint32_t port) const { return port - static_cast<uint32_t>(info.io_start); }

  // Clears or sets the INTx disable bit of the command register.
  bool MaskInterrupt(bool masked) const {
    uint8_t reg[2];
    if (pread(config_fd, reg, 2, kCommandOffset) != 2) return false;
    uint16_t cmd = static_cast<uint16_t>(reg[0] | reg[1] << 8);
    cmd = masked ? static_cast<uint16_t>(cmd | kIntxDisable) : static_cast<uint16_t>(cmd & ~kIntxDisable);
    reg[0] = static_cast<uint8_t>(cmd & 0xFF);
    reg[1] = static_cast<uint8_t>(cmd >> 8);
    return pwrite(config_fd, reg, 2, kCommandOffset) == 2;
  }
};

class Bus {
 public:
  ~Bus() {
    if (thread_.joinable()) {
      stop_.store(true, std::memory_order_relaxed);
      Wake();
      thread_.join();
    }
    for (Device& d : devices_) {
      if (d.uio_fd >= 0) close(d.uio_fd);
      if (d.config_fd >= 0) close(d.config_fd);
    }
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  Device* At(uint32_t index) { return index < kMaxDevices ? &devices_[index] : nullptr; }
  Device* Open(uint32_t index) {
    Device* d = At(index);
    return d && d->Ports() ? d : nullptr;
  }
  intptr_t OpenDevice(uint32_t index);
  int SetRoutine(Device& d, CH365_INT_ROUTINE routine);
  bool OnThread() const { return std::this_thread::get_id() == thread_id_.load(); }

 private:
  void Wake() {
    const uint64_t one = 1;
    if (wake_fd_ >= 0) (void)!write(wake_fd_, &one, sizeof one);
  }
  void Run();
  void Serve(Device& d);

  std::mutex open_mu_;  // device opens and the start of the thread
  std::array<Device, kMaxDevices> devices_;
  int wake_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::thread::id> thread_id_{};
  std::thread thread_;
};

intptr_t Bus::OpenDevice(uint32_t index) {
  Device* d = At(index);
  if (!d) return -1;
  std::lock_guard<std::mutex> lock(open_mu_);
  if (d->Ports()) return static_cast<intptr_t>(index) + 1;
  std::vector<PciCardInfo> cards = FindCards();
  if (index >= cards.size()) return -1;
  const PciCardInfo& c = cards[index];
  std::string error;
  const std::string node = UioNode(c);
  if (node.empty()) {
    std::fprintf(stderr,
                 "cardcore: PCI card %s is not bound to uio_pci_generic, so it has no interrupts "
                 "(see the README)\n", c.address.c_str());
    return -1;
  }
  std::unique_ptr<PortAccess> ports = OpenPorts(c, &error);
  if (!ports) {
    std::fprintf(stderr, "cardcore: PCI card %s: %s\n", c.address.c_str(), error.c_str());
    return -1;
  }
  const int uio = open(node.c_str(), O_RDWR | O_CLOEXEC);
  const int cfg = uio >= 0 ? open((c.sysfs_dir + "/config").c_str(), O_RDWR | O_CLOEXEC) : -1;
  if (uio < 0 || cfg < 0) {
    std::fprintf(stderr, "cardcore: PCI card %s: %s cannot be opened: %s\n", c.address.c_str(),
                 uio < 0 ? node.c_str() : (c.sysfs_dir + "/config").c_str(), std::strerror(errno));
    if (uio >= 0) close(uio);
    return -1;
  }
  d->info = c;
  d->uio_fd = uio;
  d->config_fd = cfg;
  d->owner = std::move(ports);
  d->ports.store(d->owner.get(), std::memory_order_release);
  return static_cast<intptr_t>(index) + 1;
}

int Bus::SetRoutine(Device& d, CH365_INT_ROUTINE routine) {
  {
    std::lock_guard<std::mutex> lock(open_mu_);
    if (routine && !thread_.joinable()) {
      wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake_fd_ < 0) return 0;
      thread_ = std::thread([this] { Run(); });
    }
  }
  std::unique_lock<std::mutex> lock(d.mu);
  d.routine = routine;
  if (routine) {
    if (d.failed) return 0;
    lock.unlock();
    Wake();  // the thread watches this card from now on
    return d.MaskInterrupt(false) ? 1 : 0;
  }
  if (!OnThread()) d.idle.wait(lock, [&d] { return !d.calling; });
  return 1;
}

void Bus::Serve(Device& d) {
  uint8_t count[4];
  size_t got = 0;
  while (got < sizeof count) {  // a UIO read hands out the 4-byte interrupt count
    const ssize_t n = read(d.uio_fd, count + got, sizeof count - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.failed)
      std::fprintf(stderr, "cardcore: PCI card %s: its UIO node failed (%s); no more interrupts\n",
                   d.info.address.c_str(), n < 0 ? std::strerror(errno) : "end of file");
    d.failed = true;
    return;
  }
  std::unique_lock<std::mutex> lock(d.mu);
  const CH365_INT_ROUTINE routine = d.routine;
  if (!routine) return;  // the line stays masked until a routine is set again
  const bool have_command = d.have_command;
  const CH365_INT_COMMAND command = d.command;
  d.calling = true;
  lock.unlock();
  if (have_command && command.function == kModeIoByte) {
    uint8_t data[4];
    d.Ports()->InRepeat(d.Offset(command.address), data, std::min<uint32_t>(command.length, 4));
  }
  routine();
  lock.lock();
  d.calling = false;
  d.idle.notify_all();
  const bool again = d.routine != nullptr;
  lock.unlock();
  if (again) d.MaskInterrupt(false);
}

void Bus::Run() {
  thread_id_.store(std::this_thread::get_id());
  std::vector<pollfd> fds;
  std::vector<Device*> who;
  while (!stop_.load(std::memory_order_relaxed)) {
    fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
    who.assign(1, nullptr);
    for (Device& d : devices_) {
      if (!d.Ports()) continue;
      std::lock_guard<std::mutex> lock(d.mu);
      if (!d.routine || d.failed) continue;
      fds.push_back(pollfd{d.uio_fd, POLLIN, 0});
      who.push_back(&d);
    }
    if (poll(fds.data(), fds.size(), 200) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      uint64_t v;
      (void)!read(wake_fd_, &v, sizeof v);
    }
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) Serve(*who[i]);
  }
}

constinit plat::sim::BusInstance<Bus> g_bus;  // destroyed (thread ended) at unload

Bus* TheBus() { return g_bus.Get(); }

Device* OpenDev(uint32_t index) { return TheBus()->Open(index); }

}  // namespace
}  // namespace plat::hw

using plat::hw::Device;

extern "C" {

intptr_t CH365mOpenDevice(uint32_t index, int, int) { return plat::hw::TheBus()->OpenDevice(index); }

int CH365mGetIoBaseAddr(uint32_t index, uint32_t* io_base) {
  Device* d = plat::hw::OpenDev(index);
  if (!d || !io_base) return 0;
  *io_base = static_cast<uint32_t>(d->info.io_start);
  return 1;
}

int CH365mGetMemBaseAddr(uint32_t index, uint32_t* mem_base) {
  Device* d = plat::hw::OpenDev(index);
  if (!d || !mem_base) return 0;
  *mem_base = static_cast<uint32_t>(d->info.mem_start);
  return 1;
}

int CH365mWriteIoByte(uint32_t index, uint32_t port, uint8_t value) {
  Device* d = plat::hw::OpenDev(index);
  return d && d->Ports()->Out(d->Offset(port), value) ? 1 : 0;
}

int CH365mAccessBlock(uint32_t index, uint32_t mode, uint32_t address, void* buffer, uint32_t length) {
  Device* d = plat::hw::OpenDev(index);
  if (!d || (!buffer && length)) return 0;
  auto* buf = static_cast<uint8_t*>(buffer);
  switch (mode) {
    case plat::hw::kModeIoRead:
    case plat::hw::kModeIoByte:
      return d->Ports()->InRepeat(d->Offset(address), buf, length) ? 1 : 0;
    case plat::hw::kModeMemRead:
      return d->Ports()->MemRepeat(address, buf, length) ? 1 : 0;
    default:
      return 0;
  }
}

int CH365mSetA15_A8(uint32_t index, uint32_t value) {
  Device* d = plat::hw::OpenDev(index);
  if (!d) return 0;
  return d->Ports()->SetAddressLines(static_cast<uint8_t>(value)) ? 1 : 0;
}

int CH365mWriteIntCommand(uint32_t index, const CH365_INT_COMMAND* command, uint32_t count) {
  Device* d = plat::hw::OpenDev(index);
  if (!d || !command || count == 0) return 0;
  std::lock_guard<std::mutex> lock(d->mu);
  d->command = command[0];
  d->have_command = true;
  return 1;
}

int CH365mSetIntRoutine(uint32_t index, CH365_INT_ROUTINE routine) {
  Device* d = plat::hw::OpenDev(index);
  return d ? plat::hw::TheBus()->SetRoutine(*d, routine) : 0;
}

}  // extern "C"
