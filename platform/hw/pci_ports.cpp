// The real port accesses of the PCI bridge (see pci_ports.h).
//
// The kernel's sysfs resource file of an I/O BAR turns a read or write of 1
// byte at offset N into one port access at the BAR's start + N. Where that
// file cannot be opened for reading and writing, a process running as root on
// x86 gets the ports with ioperm and uses inb/outb. The memory BAR's resource
// file is mapped; its bytes are read through volatile loads. The A15-A8 lines
// are the bridge chip's output register at CARDCORE_CH365_A15A8_PORT (an
// offset in the I/O BAR, hexadecimal); without it they are left alone.
#include "platform/hw/pci_ports.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define CARDCORE_HAVE_IOPERM 1
#endif

namespace plat::hw {
namespace {

// The offset of the A15-A8 register, or -1 when it is not set (reported once).
long AddressLatchOffset() {
  static const long offset = [] {
    const char* v = std::getenv("CARDCORE_CH365_A15A8_PORT");
    char* end = nullptr;
    const long o = v && *v ? std::strtol(v, &end, 16) : -1;
    if (o < 0 || (end && *end)) {
      std::fprintf(stderr,
                   "cardcore: CARDCORE_CH365_A15A8_PORT is not set to the offset of the bridge "
                   "chip's A15-A8 register; the cards' control lines are left alone\n");
      return -1L;
    }
    return o;
  }();
  return offset;
}

class MemoryWindow {
 public:
  ~MemoryWindow() {
    if (base_ != MAP_FAILED && base_ != nullptr) munmap(base_, size_);
  }
  // Maps the memory BAR; without one (or when it cannot be mapped) reads fail.
  void Open(const PciCardInfo& card) {
    if (card.mem_bar < 0 || card.mem_size == 0) return;
    const std::string path = card.sysfs_dir + "/resource" + std::to_string(card.mem_bar);
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    size_ = static_cast<size_t>(card.mem_size);
    base_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (base_ == MAP_FAILED) base_ = nullptr;
  }
  bool Repeat(uint32_t offset, uint8_t* buf, uint32_t len) const {
    if (!base_ || offset >= size_) return false;
    const volatile uint8_t* p = static_cast<const volatile uint8_t*>(base_) + offset;
    for (uint32_t i = 0; i < len; ++i) buf[i] = *p;
    return true;
  }

 private:
  void* base_ = nullptr;
  size_t size_ = 0;
};

// What both real forms share: the memory window and the A15-A8 register,
// which is one of the ports.
class CardPorts : public PortAccess {
 public:
  explicit CardPorts(const PciCardInfo& card) { mem_.Open(card); }
  bool MemRepeat(uint32_t offset, uint8_t* buf, uint32_t len) override {
    return mem_.Repeat(offset, buf, len);
  }
  bool SetAddressLines(uint8_t value) override {
    const long at = AddressLatchOffset();
    return at >= 0 && Out(static_cast<uint32_t>(at), value);
  }

 private:
  MemoryWindow mem_;
};

class ResourceFilePorts : public CardPorts {
 public:
  ResourceFilePorts(int fd, uint64_t size, const PciCardInfo& card)
      : CardPorts(card), fd_(fd), size_(size) {}
  ~ResourceFilePorts() override { close(fd_); }
  bool Out(uint32_t offset, uint8_t value) override {
    return offset < size_ && pwrite(fd_, &value, 1, offset) == 1;
  }
  bool InRepeat(uint32_t offset, uint8_t* buf, uint32_t len) override {
    if (offset >= size_) return false;
    for (uint32_t i = 0; i < len; ++i)
      if (pread(fd_, buf + i, 1, offset) != 1) return false;
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

#ifdef CARDCORE_HAVE_IOPERM
class RawPorts : public CardPorts {
 public:
  explicit RawPorts(const PciCardInfo& card)
      : CardPorts(card), start_(card.io_start), size_(card.io_size) {}
  bool Out(uint32_t offset, uint8_t value) override {
    if (offset >= size_) return false;
    outb(value, static_cast<unsigned short>(start_ + offset));
    return true;
  }
  bool InRepeat(uint32_t offset, uint8_t* buf, uint32_t len) override {
    if (offset >= size_) return false;
    insb(static_cast<unsigned short>(start_ + offset), buf, len);  // one string instruction
    return true;
  }

 private:
  uint64_t start_, size_;
};
#endif

}  // namespace

std::unique_ptr<PortAccess> OpenPorts(const PciCardInfo& card, std::string* error) {
  if (card.io_bar < 0 || card.io_size == 0) {
    *error = "has no I/O BAR";
    return nullptr;
  }
  const std::string path = card.sysfs_dir + "/resource" + std::to_string(card.io_bar);
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) return std::make_unique<ResourceFilePorts>(fd, card.io_size, card);
  const int open_errno = errno;
#ifdef CARDCORE_HAVE_IOPERM
  if (card.io_start + card.io_size <= 0x10000 &&
      ioperm(static_cast<unsigned long>(card.io_start), static_cast<unsigned long>(card.io_size), 1) == 0)
    return std::make_unique<RawPorts>(card);
#endif
  *error = path + " cannot be opened: " + std::strerror(open_errno) +
           (open_errno == EACCES ? " (run as root, or install the cardcore udev rule)" : "");
  return nullptr;
}

}  // namespace plat::hw
