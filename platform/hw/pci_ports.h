// Port and memory access to one PCI card behind the bridge chip: the only
// place where the PCI bridge touches the hardware (interrupts come through the
// UIO node, in pci_bridge.cpp).
//
// The real accesses (pci_ports.cpp) go through the sysfs resource file of the
// card's I/O BAR, or with ioperm/inb/outb where that file cannot be used and
// the process may (root, x86); the memory BAR is mapped from its resource file.
// The tests build the same bridge with an OpenPorts of their own that serves
// the accesses from the simulator's card model.
//
// Threads: one PortAccess is used from any thread of the driver; accesses of
// one byte are single system calls or instructions, the string forms are not
// atomic (the core does not interleave them on one card).
#ifndef PLAT_HW_PCI_PORTS_H
#define PLAT_HW_PCI_PORTS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat::hw {

// A card as sysfs shows it.
struct PciCardInfo {
  uint32_t index = 0;       // device index of the call set
  std::string address;      // "0000:05:01.0"
  std::string sysfs_dir;    // ".../sys/bus/pci/devices/0000:05:01.0"
  int io_bar = -1;          // first I/O BAR
  uint64_t io_start = 0, io_size = 0;
  int mem_bar = -1;         // first memory BAR
  uint64_t mem_start = 0, mem_size = 0;
};

class PortAccess {
 public:
  virtual ~PortAccess() = default;
  // One byte to the I/O BAR at `offset`.
  virtual bool Out(uint32_t offset, uint8_t value) = 0;
  // `len` bytes read one after the other from the same port (a card's data
  // port hands out its next byte on every read).
  virtual bool InRepeat(uint32_t offset, uint8_t* buf, uint32_t len) = 0;
  // `len` bytes read one after the other from the same address of the memory
  // BAR.
  virtual bool MemRepeat(uint32_t offset, uint8_t* buf, uint32_t len) = 0;
  // The bridge chip's A15-A8 output lines, which the card takes as its
  // control value.
  virtual bool SetAddressLines(uint8_t value) = 0;
};

// The accesses to `card`, or nullptr with the reason in *error.
std::unique_ptr<PortAccess> OpenPorts(const PciCardInfo& card, std::string* error);

}  // namespace plat::hw

#endif
