// The one bus object of a bridge library: made by the first device open and
// published for the other calls, destroyed when the library is unloaded
// (which stops the bus's thread first).
//
// Threads: Get and IfStarted from any thread; the object is complete before
// either returns it.
#ifndef PLAT_SIM_BUS_INSTANCE_H
#define PLAT_SIM_BUS_INSTANCE_H

#include <atomic>
#include <memory>
#include <mutex>

namespace plat::sim {

template <class Bus>
class BusInstance {
 public:
  constexpr BusInstance() = default;
  BusInstance(const BusInstance&) = delete;
  BusInstance& operator=(const BusInstance&) = delete;

  // Makes the bus on the first call.
  Bus* Get() {
    std::call_once(once_, [this] {
      owner_ = std::make_unique<Bus>();
      bus_.store(owner_.get(), std::memory_order_release);
    });
    return bus_.load(std::memory_order_acquire);
  }
  // The bus, or nullptr before the first Get.
  Bus* IfStarted() const { return bus_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::unique_ptr<Bus> owner_;
  std::atomic<Bus*> bus_{nullptr};
};

}  // namespace plat::sim

#endif
