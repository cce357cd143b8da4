// USB bridge over libusb-1.0: the CH375 call set in front of real USB cards.
//
// Devices: every USB device whose vendor:product pair is in CARDCORE_USB_IDS
// (default 4348:5537), ordered by bus number and then by port path, so that
// device index k names the same card from run to run while the cabling stays.
//
// Pipes of a card (from its interface 0 descriptors): the bulk IN endpoint
// carries the audio upload, the bulk OUT endpoint of the same number the data
// download, the interrupt IN endpoint the 8-byte records, and the other OUT
// endpoint (the one numbered like the interrupt endpoint) the auxiliary writes.
//
// Threads: the calls come from any thread of the driver. Each device's state is
// guarded by its own mutex. All libusb events are handled on the library's own
// event thread, so every transfer callback runs there: the interrupt routine of
// a device is called from that thread, one call at a time, without the device
// lock held (the routine may call back into the library). The synchronous calls
// (auxiliary write, unbuffered read) submit a transfer and wait for the event
// thread to complete it; they never handle events themselves.
//
// An unplugged device completes its transfers with an error: from then on its
// queries report an error and its reads return nothing, until it is closed.
#include <libusb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#pragma GCC visibility push(default)
#include "platform/bridge/ch375.h"
#pragma GCC visibility pop

#include "platform/byte_ring.h"
#include "platform/hw/id_list.h"
#include "platform/sim/bus_instance.h"

namespace plat::hw {
namespace {

constexpr uint32_t kMaxDevices = 16;
constexpr uint32_t kUnit = 64;                 // the upload is counted in 64-byte units
constexpr size_t kUploadBytes = 64 * 1024;     // about 25 blocks of the largest card
constexpr int kUploadTransfers = 8;            // bulk IN transfers kept in flight
constexpr int kUploadTransferBytes = 512;
constexpr int kInterruptBytes = 64;
constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;

unsigned LibusbTimeout(uint32_t ms) { return ms == kNoTimeout ? 0u : ms; }

struct Pipes {
  uint8_t data_in = 0, data_out = 0, int_in = 0, aux_out = 0;
  uint8_t aux_type = LIBUSB_TRANSFER_TYPE_BULK;
  uint8_t interface = 0;
};

struct Device {
  std::mutex mu;
  std::condition_variable cv;  // a transfer ended or a routine call returned
  // guarded by mu
  libusb_device_handle* handle = nullptr;
  std::string name;  // "bus-port.port" for messages
  Pipes pipes;
  uint32_t write_ms = 5000, read_ms = 5000, aux_write_ms = 5000, aux_read_ms = 5000;
  bool gone = false;  // unplugged or failing: reads fail until closed
  bool upload_on = false;
  plat::ByteRing ring;  // upload buffer (kUploadBytes once opened)
  uint64_t dropped_bytes = 0;
  std::array<libusb_transfer*, kUploadTransfers> upload{};
  std::array<bool, kUploadTransfers> upload_busy{};
  libusb_transfer* intr = nullptr;
  bool intr_busy = false;
  CH375_INT_ROUTINE routine = nullptr;
  bool calling = false;

  bool Busy() const {
    if (intr_busy) return true;
    for (bool b : upload_busy)
      if (b) return true;
    return false;
  }
};

class Bus {
 public:
  Bus() {
    if (const int r = libusb_init(&ctx_); r != 0) {
      std::fprintf(stderr, "cardcore: USB bridge cannot start libusb: %s\n", libusb_strerror(r));
      ctx_ = nullptr;
      return;
    }
    ids_ = ParseIdList(std::getenv("CARDCORE_USB_IDS"), kDefaultUsbIds);
    if (ids_.empty()) {
      std::fprintf(stderr, "cardcore: CARDCORE_USB_IDS has no vendor:product pair; using %s\n",
                   kDefaultUsbIds);
      ids_ = ParseIdList(kDefaultUsbIds, kDefaultUsbIds);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Bus() {
    if (!ctx_) return;
    for (uint32_t i = 0; i < kMaxDevices; ++i) Close(i);
    stop_.store(true, std::memory_order_relaxed);
    libusb_interrupt_event_handler(ctx_);
    thread_.join();
    libusb_exit(ctx_);
  }

  bool ok() const { return ctx_ != nullptr; }
  Device* At(uint32_t index) { return index < kMaxDevices ? &devices_[index] : nullptr; }
  bool OnEventThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  intptr_t Open(uint32_t index);
  void Close(uint32_t index);
  void StartUpload(Device& d);                         // with d.mu held
  void StopTransfers(Device& d, std::unique_lock<std::mutex>& lock);
  void StartInterrupt(Device& d);                      // with d.mu held
  // One transfer on `endpoint`, waited for; false on failure. `actual` gets the
  // bytes moved (also on a time-out).
  bool Transfer(Device& d, uint8_t endpoint, uint8_t type, uint8_t* buf, int len,
                uint32_t timeout_ms, int* actual);

 private:
  void Run() {
    while (!stop_.load(std::memory_order_relaxed)) {
      timeval tv{0, 200000};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
  }
  static void LIBUSB_CALL OnUpload(libusb_transfer* t);
  static void LIBUSB_CALL OnInterrupt(libusb_transfer* t);

  libusb_context* ctx_ = nullptr;
  std::vector<IdPair> ids_;
  std::array<Device, kMaxDevices> devices_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Made by the first call, destroyed when the library is unloaded (which closes
// the devices and ends the event thread).
constinit plat::sim::BusInstance<Bus> g_bus;

Bus* TheBus() {
  Bus* bus = g_bus.Get();
  return bus->ok() ? bus : nullptr;
}

struct Candidate {
  libusb_device* dev;
  uint8_t bus;
  std::vector<uint8_t> ports;
};

std::string DeviceName(const Candidate& c) {
  std::string s = std::to_string(c.bus) + "-";
  for (size_t i = 0; i < c.ports.size(); ++i) s += (i ? "." : "") + std::to_string(c.ports[i]);
  return s;
}

bool FindPipes(libusb_device* dev, Pipes& p) {
  libusb_config_descriptor* cfg = nullptr;
  if (libusb_get_active_config_descriptor(dev, &cfg) != 0 &&
      libusb_get_config_descriptor(dev, 0, &cfg) != 0)
    return false;
  bool found = false;
  if (cfg->bNumInterfaces > 0 && cfg->interface[0].num_altsetting > 0) {
    const libusb_interface_descriptor& alt = cfg->interface[0].altsetting[0];
    p.interface = alt.bInterfaceNumber;
    std::vector<std::pair<uint8_t, uint8_t>> outs;  // address, type
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
      const uint8_t addr = alt.endpoint[e].bEndpointAddress;
      const uint8_t type = alt.endpoint[e].bmAttributes & 0x03;
      if (addr & LIBUSB_ENDPOINT_IN) {
        if (type == LIBUSB_TRANSFER_TYPE_BULK && !p.data_in) p.data_in = addr;
        if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT && !p.int_in) p.int_in = addr;
      } else if (type == LIBUSB_TRANSFER_TYPE_BULK || type == LIBUSB_TRANSFER_TYPE_INTERRUPT) {
        outs.emplace_back(addr, type);
      }
    }
    auto number = [](uint8_t a) { return a & 0x0F; };
    for (auto [addr, type] : outs)
      if (type == LIBUSB_TRANSFER_TYPE_BULK && number(addr) == number(p.data_in) && !p.data_out)
        p.data_out = addr;
    for (auto [addr, type] : outs)
      if (!p.data_out && type == LIBUSB_TRANSFER_TYPE_BULK) p.data_out = addr;
    for (auto [addr, type] : outs)
      if (!p.aux_out && addr != p.data_out && number(addr) == number(p.int_in)) {
        p.aux_out = addr;
        p.aux_type = type;
      }
    for (auto [addr, type] : outs)
      if (!p.aux_out && addr != p.data_out) {
        p.aux_out = addr;
        p.aux_type = type;
      }
    if (!p.aux_out) p.aux_out = p.data_out;
    found = p.data_in && p.int_in && p.data_out;
  }
  libusb_free_config_descriptor(cfg);
  return found;
}

intptr_t Bus::Open(uint32_t index) {
  Device* d = At(index);
  if (!d) return -1;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    if (d->handle) return static_cast<intptr_t>(index) + 1;
  }
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(ctx_, &list);
  if (n < 0) {
    std::fprintf(stderr, "cardcore: cannot list USB devices: %s\n",
                 libusb_strerror(static_cast<int>(n)));
    return -1;
  }
  std::vector<Candidate> found;
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor dd{};
    if (libusb_get_device_descriptor(list[i], &dd) != 0) continue;
    if (!std::any_of(ids_.begin(), ids_.end(), [&](const IdPair& id) {
          return id.vendor == dd.idVendor && id.product == dd.idProduct;
        }))
      continue;
    Candidate c{list[i], libusb_get_bus_number(list[i]), {}};
    uint8_t ports[8];
    const int np = libusb_get_port_numbers(list[i], ports, 8);
    if (np > 0) c.ports.assign(ports, ports + np);
    found.push_back(std::move(c));
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.bus != b.bus ? a.bus < b.bus : a.ports < b.ports;
  });
  intptr_t result = -1;
  if (index < found.size()) {
    const Candidate& c = found[index];
    const std::string name = DeviceName(c);
    Pipes pipes;
    libusb_device_handle* h = nullptr;
    int r = 0;
    if (!FindPipes(c.dev, pipes)) {
      std::fprintf(stderr, "cardcore: USB device %s lacks the bulk and interrupt endpoints of a card\n",
                   name.c_str());
    } else if ((r = libusb_open(c.dev, &h)) != 0) {
      std::fprintf(stderr, "cardcore: USB device %s cannot be opened: %s%s\n", name.c_str(),
                   libusb_strerror(r),
                   r == LIBUSB_ERROR_ACCESS ? " (is the cardcore udev rule installed?)" : "");
    } else {
      libusb_set_auto_detach_kernel_driver(h, 1);
      if ((r = libusb_claim_interface(h, pipes.interface)) != 0) {
        std::fprintf(stderr, "cardcore: USB device %s: interface %u cannot be claimed: %s\n",
                     name.c_str(), pipes.interface, libusb_strerror(r));
        libusb_close(h);
      } else {
        std::lock_guard<std::mutex> lock(d->mu);
        d->handle = h;
        d->name = name;
        d->pipes = pipes;
        d->gone = false;
        d->upload_on = false;
        d->ring.Reserve(kUploadBytes);
        d->dropped_bytes = 0;
        d->routine = nullptr;
        result = static_cast<intptr_t>(index) + 1;
      }
    }
  }
  libusb_free_device_list(list, 1);
  return result;
}

// A pipe failed for good (with d.mu held): the device's reads fail from now on.
void MarkGone(Device& d, const char* pipe, int error) {
  if (!d.gone)
    std::fprintf(stderr, "cardcore: USB device %s: %s stopped (%s)\n", d.name.c_str(), pipe,
                 error == LIBUSB_ERROR_NO_DEVICE ? "device removed" : libusb_strerror(error));
  d.gone = true;
}

void LIBUSB_CALL Bus::OnUpload(libusb_transfer* t) {
  Device& d = *static_cast<Device*>(t->user_data);
  std::lock_guard<std::mutex> lock(d.mu);
  int slot = 0;
  while (slot < kUploadTransfers && d.upload[slot] != t) ++slot;
  if (slot == kUploadTransfers) return;
  if (t->status == LIBUSB_TRANSFER_COMPLETED || t->status == LIBUSB_TRANSFER_TIMED_OUT) {
    if (d.upload_on) d.dropped_bytes += d.ring.Push(t->buffer, static_cast<size_t>(t->actual_length), 1);
  } else if (t->status != LIBUSB_TRANSFER_CANCELLED) {
    if (t->status == LIBUSB_TRANSFER_STALL) {
      std::fprintf(stderr, "cardcore: USB device %s: upload endpoint stalled\n", d.name.c_str());
    } else {
      MarkGone(d, "upload", t->status == LIBUSB_TRANSFER_NO_DEVICE ? LIBUSB_ERROR_NO_DEVICE
                                                                   : LIBUSB_ERROR_IO);
    }
    d.upload_busy[slot] = false;
    d.cv.notify_all();
    return;
  }
  if (d.upload_on && d.handle && !d.gone) {
    const int r = libusb_submit_transfer(t);
    if (r == 0) return;
    MarkGone(d, "upload", r);
  }
  d.upload_busy[slot] = false;
  d.cv.notify_all();
}

void LIBUSB_CALL Bus::OnInterrupt(libusb_transfer* t) {
  Device& d = *static_cast<Device*>(t->user_data);
  std::unique_lock<std::mutex> lock(d.mu);
  if (t->status == LIBUSB_TRANSFER_COMPLETED && t->actual_length > 0 && d.routine) {
    uint8_t data[kInterruptBytes] = {};  // short records are padded with zeros
    std::memcpy(data, t->buffer, static_cast<size_t>(std::min(t->actual_length, kInterruptBytes)));
    const CH375_INT_ROUTINE routine = d.routine;
    d.calling = true;
    lock.unlock();
    routine(data);
    lock.lock();
    d.calling = false;
    d.cv.notify_all();
  } else if (t->status != LIBUSB_TRANSFER_COMPLETED && t->status != LIBUSB_TRANSFER_CANCELLED &&
             t->status != LIBUSB_TRANSFER_TIMED_OUT) {
    MarkGone(d, "interrupt pipe", t->status == LIBUSB_TRANSFER_NO_DEVICE ? LIBUSB_ERROR_NO_DEVICE
                                                                         : LIBUSB_ERROR_IO);
  }
  // also after a cancel: a routine set again meanwhile wants the pipe back
  if (d.routine && d.handle && !d.gone) {
    const int r = libusb_submit_transfer(t);
    if (r == 0) return;
    MarkGone(d, "interrupt pipe", r);
  }
  d.intr_busy = false;
  d.cv.notify_all();
}

void Bus::StartUpload(Device& d) {
  for (int i = 0; i < kUploadTransfers; ++i) {
    if (d.upload_busy[i]) continue;
    if (!d.upload[i]) {
      d.upload[i] = libusb_alloc_transfer(0);
      if (!d.upload[i]) return;
      d.upload[i]->buffer = static_cast<unsigned char*>(std::malloc(kUploadTransferBytes));
      d.upload[i]->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    }
    libusb_fill_bulk_transfer(d.upload[i], d.handle, d.pipes.data_in, d.upload[i]->buffer,
                              kUploadTransferBytes, OnUpload, &d, 0);
    const int r = libusb_submit_transfer(d.upload[i]);
    if (r == 0) {
      d.upload_busy[i] = true;
    } else {
      MarkGone(d, "upload", r);
      return;
    }
  }
}

void Bus::StartInterrupt(Device& d) {
  if (d.intr_busy || d.gone) return;
  if (!d.intr) {
    d.intr = libusb_alloc_transfer(0);
    if (!d.intr) return;
    d.intr->buffer = static_cast<unsigned char*>(std::malloc(kInterruptBytes));
    d.intr->flags = LIBUSB_TRANSFER_FREE_BUFFER;
  }
  libusb_fill_interrupt_transfer(d.intr, d.handle, d.pipes.int_in, d.intr->buffer, kInterruptBytes,
                                 OnInterrupt, &d, 0);
  const int r = libusb_submit_transfer(d.intr);
  if (r == 0)
    d.intr_busy = true;
  else
    MarkGone(d, "interrupt pipe", r);
}

// Cancels every transfer of the device and waits until the event thread has
// seen them end (and a running routine call has returned).
void Bus::StopTransfers(Device& d, std::unique_lock<std::mutex>& lock) {
  for (int i = 0; i < kUploadTransfers; ++i)
    if (d.upload_busy[i]) libusb_cancel_transfer(d.upload[i]);
  if (d.intr_busy) libusb_cancel_transfer(d.intr);
  if (OnEventThread()) return;
  // Transfers end within milliseconds once cancelled, also on a device that is
  // gone; the bound only keeps a stuck host controller from hanging the stop.
  if (!d.cv.wait_for(lock, std::chrono::seconds(2), [&d] { return !d.Busy() && !d.calling; }))
    std::fprintf(stderr, "cardcore: USB device %s: transfers did not end within 2 s of the close\n",
                 d.name.c_str());
}

void Bus::Close(uint32_t index) {
  Device* d = At(index);
  if (!d) return;
  std::unique_lock<std::mutex> lock(d->mu);
  if (!d->handle) return;
  d->upload_on = false;
  d->routine = nullptr;
  StopTransfers(*d, lock);
  if (d->dropped_bytes)
    std::fprintf(stderr, "cardcore: USB device %s dropped %llu upload bytes (upload buffer full)\n",
                 d->name.c_str(), static_cast<unsigned long long>(d->dropped_bytes));
  libusb_device_handle* h = d->handle;
  if (!d->Busy()) {
    for (auto*& t : d->upload) {
      libusb_free_transfer(t);
      t = nullptr;
    }
    libusb_free_transfer(d->intr);
    d->intr = nullptr;
  }
  d->handle = nullptr;
  d->ring.Clear();
  lock.unlock();
  libusb_release_interface(h, d->pipes.interface);
  libusb_close(h);
}

struct SyncWait {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

bool Bus::Transfer(Device& d, uint8_t endpoint, uint8_t type, uint8_t* buf, int len,
                   uint32_t timeout_ms, int* actual) {
  *actual = 0;
  libusb_transfer* t = libusb_alloc_transfer(0);
  if (!t) return false;
  SyncWait w;
  auto done = [](libusb_transfer* tr) {
    auto* sw = static_cast<SyncWait*>(tr->user_data);
    std::lock_guard<std::mutex> l(sw->mu);
    sw->done = true;
    sw->cv.notify_all();
  };
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.handle || d.gone) {
      libusb_free_transfer(t);
      return false;
    }
    if (type == LIBUSB_TRANSFER_TYPE_INTERRUPT)
      libusb_fill_interrupt_transfer(t, d.handle, endpoint, buf, len, done, &w,
                                     LibusbTimeout(timeout_ms));
    else
      libusb_fill_bulk_transfer(t, d.handle, endpoint, buf, len, done, &w, LibusbTimeout(timeout_ms));
    const int r = libusb_submit_transfer(t);
    if (r != 0) {
      if (r == LIBUSB_ERROR_NO_DEVICE) d.gone = true;
      libusb_free_transfer(t);
      return false;
    }
  }
  {
    std::unique_lock<std::mutex> l(w.mu);
    w.cv.wait(l, [&w] { return w.done; });
  }
  *actual = t->actual_length;
  const int status = t->status;
  libusb_free_transfer(t);
  if (status == LIBUSB_TRANSFER_NO_DEVICE || status == LIBUSB_TRANSFER_ERROR) {
    std::lock_guard<std::mutex> lock(d.mu);
    d.gone = true;
  }
  return status == LIBUSB_TRANSFER_COMPLETED;
}

// The device if it is open, locked.
struct OpenDevice {
  explicit OpenDevice(uint32_t index) {
    bus = TheBus();
    d = bus ? bus->At(index) : nullptr;
    if (!d) return;
    lock = std::unique_lock<std::mutex>(d->mu);
    if (!d->handle) {
      lock.unlock();
      d = nullptr;
    }
  }
  explicit operator bool() const { return d != nullptr; }
  Bus* bus = nullptr;
  Device* d = nullptr;
  std::unique_lock<std::mutex> lock;
};

}  // namespace
}  // namespace plat::hw

using plat::hw::OpenDevice;

extern "C" {

intptr_t CH375OpenDevice(uint32_t index) {
  plat::hw::Bus* bus = plat::hw::TheBus();
  return bus ? bus->Open(index) : -1;
}

void CH375CloseDevice(uint32_t index) {
  if (plat::hw::Bus* bus = plat::hw::TheBus()) bus->Close(index);
}

uint32_t CH375GetVersion(void) { return 0x30; }

int CH375SetTimeoutEx(uint32_t index, uint32_t write_ms, uint32_t read_ms, uint32_t aux_write_ms,
                      uint32_t aux_read_ms) {
  OpenDevice o(index);
  if (!o) return 0;
  o.d->write_ms = write_ms;
  o.d->read_ms = read_ms;
  o.d->aux_write_ms = aux_write_ms;
  o.d->aux_read_ms = aux_read_ms;
  return 1;
}

int CH375SetTimeout(uint32_t index, uint32_t write_ms, uint32_t read_ms) {
  OpenDevice o(index);
  if (!o) return 0;
  o.d->write_ms = write_ms;
  o.d->read_ms = read_ms;
  return 1;
}

// The resets clear a halted endpoint and drop what the library holds for it.
static int ClearHalt(OpenDevice& o, uint8_t endpoint) {
  if (o.d->gone) return 0;
  return libusb_clear_halt(o.d->handle, endpoint) == 0 ? 1 : 0;
}

int CH375ResetRead(uint32_t index) {
  OpenDevice o(index);
  if (!o) return 0;
  o.d->ring.Clear();
  const int r = ClearHalt(o, o.d->pipes.data_in);
  if (o.d->upload_on && !o.d->gone) o.bus->StartUpload(*o.d);  // resumes a stalled upload
  return r;
}

int CH375ResetWrite(uint32_t index) {
  OpenDevice o(index);
  return o ? ClearHalt(o, o.d->pipes.data_out) : 0;
}

int CH375ResetInter(uint32_t index) {
  OpenDevice o(index);
  return o ? ClearHalt(o, o.d->pipes.int_in) : 0;
}

int CH375ResetAux(uint32_t index) {
  OpenDevice o(index);
  return o ? ClearHalt(o, o.d->pipes.aux_out) : 0;
}

int CH375ResetDevice(uint32_t index) {
  OpenDevice o(index);
  if (!o) return 0;
  o.d->ring.Clear();
  int ok = 1;
  for (uint8_t ep : {o.d->pipes.data_in, o.d->pipes.data_out, o.d->pipes.int_in, o.d->pipes.aux_out})
    ok &= ClearHalt(o, ep);
  return ok;
}

int CH375SetExclusive(uint32_t index, uint32_t) {
  OpenDevice o(index);  // the interface is claimed while open: always exclusive
  return o ? 1 : 0;
}

int CH375SetIntRoutine(uint32_t index, CH375_INT_ROUTINE routine) {
  OpenDevice o(index);
  if (!o) return 0;
  o.d->routine = routine;
  if (routine) {
    o.bus->StartInterrupt(*o.d);
    return o.d->gone ? 0 : 1;
  }
  if (o.d->intr_busy) libusb_cancel_transfer(o.d->intr);
  if (!o.bus->OnEventThread()) o.d->cv.wait(o.lock, [&o] { return !o.d->calling; });
  return 1;
}

int CH375SetBufUpload(uint32_t index, uint32_t enable) {
  OpenDevice o(index);
  if (!o) return 0;
  o.d->ring.Clear();
  o.d->upload_on = enable != 0;
  if (o.d->upload_on) {
    o.bus->StartUpload(*o.d);
  } else {
    for (int i = 0; i < plat::hw::kUploadTransfers; ++i)
      if (o.d->upload_busy[i]) libusb_cancel_transfer(o.d->upload[i]);
  }
  return o.d->gone ? 0 : 1;
}

int CH375SetBufDownload(uint32_t index, uint32_t) {
  OpenDevice o(index);  // writes are sent as they are made
  return o ? 1 : 0;
}

int32_t CH375QueryBufUpload(uint32_t index) {
  OpenDevice o(index);
  if (!o || o.d->gone) return -1;
  if (!o.d->upload_on) return 0;
  return static_cast<int32_t>(o.d->ring.size() / plat::hw::kUnit);
}

int CH375ReadData(uint32_t index, void* buffer, uint32_t* length) {
  if (!length) return 0;
  OpenDevice o(index);
  if (!o || (!buffer && *length)) {
    *length = 0;
    return 0;
  }
  if (o.d->upload_on) {
    *length = static_cast<uint32_t>(o.d->ring.Pop(static_cast<uint8_t*>(buffer), *length));
    return o.d->gone && *length == 0 ? 0 : 1;
  }
  // without the upload buffer: one bulk read with the read time-out
  const uint8_t ep = o.d->pipes.data_in;
  const uint32_t ms = o.d->read_ms;
  const int want = static_cast<int>(std::min<uint32_t>(*length, 1u << 20));
  o.lock.unlock();
  int got = 0;
  const bool ok =
      o.bus->Transfer(*o.d, ep, LIBUSB_TRANSFER_TYPE_BULK, static_cast<uint8_t*>(buffer), want, ms, &got);
  *length = static_cast<uint32_t>(got);
  return ok || got > 0 ? 1 : 0;
}

int CH375WriteAuxData(uint32_t index, const void* buffer, uint32_t* length) {
  if (!length) return 0;
  OpenDevice o(index);
  if (!o || (!buffer && *length)) {
    *length = 0;
    return 0;
  }
  const uint8_t ep = o.d->pipes.aux_out, type = o.d->pipes.aux_type;
  const uint32_t ms = o.d->aux_write_ms;
  const int want = static_cast<int>(std::min<uint32_t>(*length, 4096));
  o.lock.unlock();
  // libusb takes a writable buffer; the bytes go out unchanged
  uint8_t data[4096];
  std::memcpy(data, buffer, static_cast<size_t>(want));
  int sent = 0;
  const bool ok = o.bus->Transfer(*o.d, ep, type, data, want, ms, &sent);
  *length = static_cast<uint32_t>(sent);
  return ok ? 1 : 0;
}

}  // extern "C"
