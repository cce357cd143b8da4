// Test helpers: load a built bridge library with a scenario, bind its calls,
// unload it afterwards (so the next load starts from a fresh scenario).
#ifndef TESTS_SIM_SIM_BRIDGE_H
#define TESTS_SIM_SIM_BRIDGE_H

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/bridge/ch365.h"
#include "platform/bridge/ch375.h"

namespace simtest {

// Converter position -> line, by board wiring (our card documentation).
inline constexpr int kWiring8[16] = {5, 3, 1, 7, 0, 6, 2, 4, 5, 3, 1, 7, 0, 6, 2, 4};
inline constexpr int kWiring16[16] = {6, 1, 0, 7, 2, 5, 3, 4, 14, 11, 10, 15, 8, 13, 9, 12};
inline constexpr int kWiring16b[16] = {3, 1, 9, 11, 8, 10, 0, 2, 7, 5, 13, 15, 12, 14, 4, 6};
inline constexpr int kWiringUsb16[16] = {10, 6, 2, 14, 0, 12, 4, 8, 7, 9, 13, 3, 15, 1, 11, 5};

inline int PerTick(double v) { return static_cast<int>(std::lround(std::fmin(255, std::fmax(0, 127 + 2.42 * v)))); }
inline int BlockScale(double v) { return static_cast<int>(std::lround(std::fmin(255, std::fmax(0, 128 + 1.28 * v)))); }
inline double PeakOf(double dbm0) { return 22767.0 * std::pow(10.0, dbm0 / 20.0); }

inline std::string WriteScenario(const std::string& text) {
  char path[] = "/tmp/cardcore_sim_test_XXXXXX.toml";
  const int fd = mkstemps(path, 5);
  if (fd < 0) return {};
  const ssize_t n = write(fd, text.data(), text.size());
  close(fd);
  if (n != static_cast<ssize_t>(text.size())) return {};
  return path;
}

template <class T>
void Bind(void* lib, const char* name, T** fn) {
  *fn = reinterpret_cast<T*>(dlsym(lib, name));
  ASSERT_NE(*fn, nullptr) << name;
}

class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  ~Library() { Unload(); }

  // Writes the scenario, points CARDCORE_SIM at it and loads the library.
  void Load(const char* file, const std::string& scenario) {
    scenario_path_ = WriteScenario(scenario);
    ASSERT_FALSE(scenario_path_.empty());
    setenv("CARDCORE_SIM", scenario_path_.c_str(), 1);
    LoadOnly(file);
  }
  void LoadOnly(const char* file) {
    path_ = std::string(CARDCORE_BIN_DIR) + "/" + file;
    lib_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
  }
  void Unload() {
    if (!lib_) return;
    dlclose(lib_);
    lib_ = nullptr;
    // the library must really go away: its thread is stopped at unload
    EXPECT_EQ(dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << path_ << " stayed loaded";
    if (!scenario_path_.empty()) std::remove(scenario_path_.c_str());
    scenario_path_.clear();
  }
  void* handle() const { return lib_; }
  const std::string& scenario_path() const { return scenario_path_; }

 private:
  void* lib_ = nullptr;
  std::string path_, scenario_path_;
};

struct Pci : Library {
  decltype(&CH365mOpenDevice) Open = nullptr;
  decltype(&CH365mGetIoBaseAddr) IoBase = nullptr;
  decltype(&CH365mWriteIoByte) WriteIo = nullptr;
  decltype(&CH365mAccessBlock) Access = nullptr;
  decltype(&CH365mSetA15_A8) SetA15 = nullptr;
  decltype(&CH365mWriteIntCommand) IntCommand = nullptr;
  decltype(&CH365mSetIntRoutine) SetRoutine = nullptr;

  void Start(const std::string& scenario) {
    Load("libCH365DLL.so", scenario);
    if (!handle()) return;
    Bind(handle(), "CH365mOpenDevice", &Open);
    Bind(handle(), "CH365mGetIoBaseAddr", &IoBase);
    Bind(handle(), "CH365mWriteIoByte", &WriteIo);
    Bind(handle(), "CH365mAccessBlock", &Access);
    Bind(handle(), "CH365mSetA15_A8", &SetA15);
    Bind(handle(), "CH365mWriteIntCommand", &IntCommand);
    Bind(handle(), "CH365mSetIntRoutine", &SetRoutine);
  }
  uint32_t Base(uint32_t card) {
    uint32_t b = 0;
    IoBase(card, &b);
    return b;
  }
};

struct Usb : Library {
  decltype(&CH375OpenDevice) Open = nullptr;
  decltype(&CH375CloseDevice) Close = nullptr;
  decltype(&CH375SetIntRoutine) SetRoutine = nullptr;
  decltype(&CH375SetBufUpload) SetBufUpload = nullptr;
  decltype(&CH375QueryBufUpload) Query = nullptr;
  decltype(&CH375ReadData) Read = nullptr;
  decltype(&CH375WriteAuxData) WriteAux = nullptr;
  decltype(&CH375ResetDevice) Reset = nullptr;

  void Start(const std::string& scenario) {
    Load("libCH375DLL.so", scenario);
    if (!handle()) return;
    Bind(handle(), "CH375OpenDevice", &Open);
    Bind(handle(), "CH375CloseDevice", &Close);
    Bind(handle(), "CH375SetIntRoutine", &SetRoutine);
    Bind(handle(), "CH375SetBufUpload", &SetBufUpload);
    Bind(handle(), "CH375QueryBufUpload", &Query);
    Bind(handle(), "CH375ReadData", &Read);
    Bind(handle(), "CH375WriteAuxData", &WriteAux);
    Bind(handle(), "CH375ResetDevice", &Reset);
  }
  bool SendStart(uint32_t dev) {
    const uint8_t cmd[8] = {};
    uint32_t len = 8;
    return WriteAux(dev, cmd, &len) != 0 && len == 8;
  }
};

}  // namespace simtest

#endif
