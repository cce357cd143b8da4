// A USB card emulated at the kernel boundary: a umockdev testbed holds its
// sysfs entry (with descriptors) and its /dev/bus/usb node, and answers the
// usbdevfs requests made on that node by any process started with the umockdev
// preload library and UMOCKDEV_DIR. Behind the node, the simulator's card
// model sends what a card sends: after the 8 zero bytes of the start command on
// the auxiliary OUT pipe, the identification record and the reading records on
// the interrupt IN pipe, and the audio blocks on the bulk IN pipe.
//
// Threads: umockdev answers the requests on its own worker thread; the card
// runs on a thread of this object, stepping every 5 ms. Both meet under mu_.
#pragma once

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/scenario.h"
#include "platform/sim/usb_card_model.h"

namespace usbemu {

// Endpoints of the emulated card: interrupt IN 0x81 and OUT 0x01 (8 bytes),
// bulk IN 0x82 and OUT 0x02 (64 bytes); vendor class, full speed.
inline std::string DescriptorsHex() {
  return "12011001ff000040484337550001000000"  "01"  // device
         "0902 2e00 0101 0080 32"                        // configuration
         "0904 0000 04ff 0102 00"                        // interface 0, vendor class
         "0705 8202 4000 00"                             // bulk IN 2
         "0705 0202 4000 00"                             // bulk OUT 2
         "0705 8103 0800 01"                             // interrupt IN 1
         "0705 0102 0800 00";                            // OUT 1 (auxiliary)
}

// The device in umockdev's record format, on bus 1 at port `port` as device
// `devnum`.
inline std::string DeviceRecord(int port, int devnum) {
  char dev[32], path[96];
  std::snprintf(dev, sizeof dev, "bus/usb/001/%03d", devnum);
  std::snprintf(path, sizeof path, "/devices/pci0000:00/0000:00:14.0/usb1/1-%d", port);
  std::string r;
  r += std::string("P: ") + path + "\n";
  r += std::string("N: ") + dev + "\n";
  r += std::string("E: DEVNAME=/dev/") + dev + "\n";
  r += "E: DEVTYPE=usb_device\nE: DRIVER=usb\nE: SUBSYSTEM=usb\n";
  r += "E: PRODUCT=4348/5537/100\nE: BUSNUM=001\n";
  r += "E: DEVNUM=" + std::string(dev + 12) + "\n";
  r += "A: idVendor=4348\nA: idProduct=5537\nA: bcdDevice=0100\nA: busnum=1\n";
  r += "A: devnum=" + std::to_string(devnum) + "\n";
  r += "A: speed=12\nA: bConfigurationValue=1\nA: bNumConfigurations=1\nA: bNumInterfaces= 1\n";
  r += "A: bDeviceClass=ff\nA: bMaxPacketSize0=64\n";
  std::string hex = DescriptorsHex();
  std::erase(hex, ' ');
  r += "H: descriptors=" + hex + "\n";
  return r;
}

class EmulatedUsbCard {
 public:
  // `card` is the simulator's description of the card (lines, lines' timelines).
  EmulatedUsbCard(UMockdevTestbed* testbed, const plat::sim::CardSetup& card, int port, int devnum)
      : testbed_(testbed), setup_(card) {
    model_.Bind(&setup_);
    char dev[40];
    std::snprintf(dev, sizeof dev, "/dev/bus/usb/001/%03d", devnum);
    devnode_ = dev;
    GError* error = nullptr;
    ok_ = umockdev_testbed_add_from_string(testbed_, DeviceRecord(port, devnum).c_str(), &error);
    if (!ok_) {
      error_ = error ? error->message : "add_from_string failed";
      if (error) g_error_free(error);
      return;
    }
    handler_ = UMOCKDEV_IOCTL_BASE(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr));
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedUsbCard::OnIoctl), this);
    ok_ = umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_, &error);
    if (!ok_) {
      error_ = error ? error->message : "attach_ioctl failed";
      if (error) g_error_free(error);
      return;
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~EmulatedUsbCard() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (handler_) {  // the testbed keeps the handler until it goes; it no longer calls here
      g_signal_handlers_disconnect_by_data(handler_, this);
      g_object_unref(handler_);
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (Urb& u : pending_) u.Release();
    for (Urb& u : done_) u.Release();
  }
  EmulatedUsbCard(const EmulatedUsbCard&) = delete;
  EmulatedUsbCard& operator=(const EmulatedUsbCard&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // The cable is pulled: as the kernel does, every request in flight ends with
  // -ESHUTDOWN and can still be reaped; everything else fails with ENODEV.
  void Unplug() {
    std::lock_guard<std::mutex> lock(mu_);
    for (Urb& u : pending_) {
      u.get()->status = -ESHUTDOWN;
      u.get()->actual_length = 0;
      done_.push_back(u);
    }
    pending_.clear();
    unplugged_.store(true);
  }

  // What the emulation has seen so far.
  int start_commands() const { return start_commands_.load(); }
  int records_sent() const { return records_sent_.load(); }
  size_t bulk_bytes_sent() const { return bulk_bytes_sent_.load(); }

 private:
  struct Urb {
    UMockdevIoctlData* urb = nullptr;     // the client's usbdevfs_urb
    UMockdevIoctlData* buffer = nullptr;  // its buffer
    unsigned long client_addr = 0;
    usbdevfs_urb* get() const { return reinterpret_cast<usbdevfs_urb*>(urb->data); }
    void Release() {
      if (buffer) umockdev_ioctl_data_unref(buffer);
      if (urb) umockdev_ioctl_data_unref(urb);
      buffer = urb = nullptr;
    }
  };

  static double NowMs(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }

  // The card: one step every 5 ms of its own clock.
  void Run() {
    using namespace std::chrono;
    for (uint64_t step = 0; !stop_.load(); ++step) {
      std::this_thread::sleep_until(t0_ + microseconds(static_cast<int64_t>(5000 * (step + 1))));
      const double now = (step + 1) * plat::sim::UsbCardModel::kStepMs;
      std::lock_guard<std::mutex> lock(mu_);
      if (!model_.Active(now)) continue;
      uint8_t rec[2][8];
      const int n = model_.Records(now, rec);
      for (int i = 0; i < n; ++i) records_.emplace_back(rec[i], rec[i] + 8);
      while (records_.size() > 64) records_.pop_front();  // endpoint buffer: the oldest go
      if ((step + 1) % plat::sim::UsbCardModel::kStepsPerBlock == 0) {
        std::vector<uint8_t> block(model_.block_bytes());
        model_.Block((step + 1) / plat::sim::UsbCardModel::kStepsPerBlock - 1, block.data());
        bulk_.insert(bulk_.end(), block.begin(), block.end());
        while (bulk_.size() > 64 * 1024) bulk_.pop_front();
      }
    }
  }

  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    static_cast<EmulatedUsbCard*>(self)->Ioctl(client);
    return TRUE;
  }

  // Completes pending IN requests from what the card has sent (with mu_ held).
  void Serve() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      usbdevfs_urb* u = it->get();
      bool complete = false;
      if (u->endpoint == 0x81 && !records_.empty()) {
        const std::vector<uint8_t>& r = records_.front();
        const size_t n = std::min<size_t>(r.size(), static_cast<size_t>(u->buffer_length));
        std::memcpy(it->buffer->data, r.data(), n);
        u->actual_length = static_cast<int>(n);
        records_.pop_front();
        records_sent_.fetch_add(1);
        complete = true;
      } else if (u->endpoint == 0x82 && !bulk_.empty()) {
        const size_t n = std::min<size_t>(bulk_.size(), static_cast<size_t>(u->buffer_length));
        std::copy(bulk_.begin(), bulk_.begin() + static_cast<long>(n), it->buffer->data);
        bulk_.erase(bulk_.begin(), bulk_.begin() + static_cast<long>(n));
        u->actual_length = static_cast<int>(n);
        bulk_bytes_sent_.fetch_add(n);
        complete = true;
      }
      if (complete) {
        u->status = 0;
        done_.push_back(*it);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Ioctl(UMockdevIoctlClient* client) {
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    if (unplugged_.load() && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    GError* error = nullptr;
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        if (!d) break;
        const uint32_t caps = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                              USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
        std::memcpy(d->data, &caps, sizeof caps);
        umockdev_ioctl_data_unref(d);
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESETEP:
      case USBDEVFS_RESET:
      case USBDEVFS_SETINTERFACE:
      case USBDEVFS_SETCONFIGURATION:
      case USBDEVFS_DISCONNECT_CLAIM:  // claimed; no kernel driver held it
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      case USBDEVFS_GETDRIVER:
      case USBDEVFS_IOCTL:  // disconnecting a driver: there is none
        umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver holds it
        return;
      case USBDEVFS_SUBMITURB: {
        Urb u;
        u.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        if (!u.urb) break;
        u.client_addr = u.urb->client_addr;
        usbdevfs_urb* urb = u.get();
        const size_t off = offsetof(usbdevfs_urb, buffer);
        if (urb->buffer_length > 0) {
          u.buffer = umockdev_ioctl_data_resolve(u.urb, off, static_cast<size_t>(urb->buffer_length), &error);
          if (!u.buffer) {
            u.Release();
            break;
          }
        }
        std::lock_guard<std::mutex> lock(mu_);
        if (unplugged_.load()) {  // pulled while this request was on its way
          u.Release();
          umockdev_ioctl_client_complete(client, -1, ENODEV);
          return;
        }
        if (!(urb->endpoint & 0x80)) {  // OUT: taken at once
          if (urb->endpoint == 0x01 && urb->buffer_length >= 8 && u.buffer) {
            static constexpr uint8_t kStart[8] = {};
            if (std::memcmp(u.buffer->data, kStart, 8) == 0) {
              model_.Start(NowMs(t0_));
              start_commands_.fetch_add(1);
            }
          }
          urb->actual_length = urb->buffer_length;
          urb->status = 0;
          done_.push_back(u);
        } else if (urb->endpoint == 0x81 || urb->endpoint == 0x82) {
          pending_.push_back(u);
        } else {
          u.Release();
          umockdev_ioctl_client_complete(client, -1, EINVAL);
          return;
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
      }
      case USBDEVFS_DISCARDURB: {
        unsigned long addr = 0;
        std::memcpy(&addr, arg->data, sizeof addr);
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
          if (it->client_addr != addr) continue;
          it->get()->status = -ENOENT;
          it->get()->actual_length = 0;
          done_.push_back(*it);
          pending_.erase(it);
          umockdev_ioctl_client_complete(client, 0, 0);
          return;
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
      }
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY: {
        std::unique_lock<std::mutex> lock(mu_);
        if (!unplugged_.load()) Serve();
        if (done_.empty()) {
          umockdev_ioctl_client_complete(client, -1, unplugged_.load() ? ENODEV : EAGAIN);
          return;
        }
        Urb u = done_.front();
        done_.pop_front();
        lock.unlock();
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &error);
        if (!slot) {
          u.Release();
          break;
        }
        umockdev_ioctl_data_set_ptr(slot, 0, u.urb);  // the slot now keeps the urb's data
        umockdev_ioctl_data_unref(slot);
        umockdev_ioctl_client_complete(client, 0, 0);
        // the slot holds its own reference to the urb; the buffer stays a child of the urb
        u.Release();
        return;
      }
      default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return;
    }
    if (error) {
      std::fprintf(stderr, "emulated card: %s\n", error->message);
      g_error_free(error);
    }
    umockdev_ioctl_client_complete(client, -1, EFAULT);
  }

  UMockdevTestbed* testbed_;
  plat::sim::CardSetup setup_;
  std::string devnode_;
  bool ok_ = false;
  std::string error_;
  UMockdevIoctlBase* handler_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<bool> unplugged_{false};
  std::atomic<int> start_commands_{0}, records_sent_{0};
  std::atomic<size_t> bulk_bytes_sent_{0};
  std::thread thread_;

  const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  std::mutex mu_;
  // guarded by mu_
  plat::sim::UsbCardModel model_;
  std::deque<std::vector<uint8_t>> records_;
  std::deque<uint8_t> bulk_;
  std::deque<Urb> pending_;  // IN requests waiting for data
  std::deque<Urb> done_;     // completed, to be reaped
};

}  // namespace usbemu
