// Simulator load: 16 cards x 16 lines in real time, every line carrying noise
// and a tone, every block read out by its routine. Reports the CPU time the
// process spent (the library thread; the benchmark thread only sleeps) as a
// percentage of one core, and the blocks delivered per second. The CPU time
// counted is that of the library thread (all threads but the benchmark's).
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "platform/bridge/ch365.h"
#include "platform/bridge/ch375.h"

namespace {

std::string BinDir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

double Seconds(const rusage& ru) {
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// CPU time of every thread but the calling one: the simulator's thread.
double CpuSeconds() {
  rusage all{}, self{};
  getrusage(RUSAGE_SELF, &all);
  getrusage(RUSAGE_THREAD, &self);
  return Seconds(all) - Seconds(self);
}

std::string Scenario(const char* bus, const char* family_line) {
  std::string s = "[[card]]\nbus='" + std::string(bus) + "'\n" + family_line + "lines=16\ncount=16\n";
  for (int i = 0; i < 16; ++i)
    s += "[[card.line]]\nindex=" + std::to_string(i) +
         "\nevents=[{at_ms=0, kind='noise', level_dbm0=-40}, {at_ms=0, kind='tone', frequency=" +
         std::to_string(400 + 150 * i) + ", level_dbm0=-20}]\n";
  return s;
}

std::string WriteTemp(const std::string& text) {
  char path[] = "/tmp/cardcore_sim_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return {};
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  close(fd);
  return path;
}

void* Load(const char* lib, const std::string& scenario_path) {
  setenv("CARDCORE_SIM", scenario_path.c_str(), 1);
  return dlopen((BinDir() + "/" + lib).c_str(), RTLD_NOW | RTLD_LOCAL);
}

// ---- PCI: 16 newer 16-line cards, blocks read in the routines ----
decltype(&CH365mAccessBlock) g_access;
std::atomic<uint64_t> g_blocks{0};
uint8_t g_buf[5200];

template <uint32_t K>
void PciRoutine() {
  g_access(K, 18, 0xD000 + 0x100 * K, g_buf, sizeof g_buf);
  ++g_blocks;
}

template <uint32_t... K>
void HookAll(decltype(&CH365mSetIntRoutine) set, std::integer_sequence<uint32_t, K...>) {
  (set(K, PciRoutine<K>), ...);
}

void BM_SimPci16x16RealTime(benchmark::State& state) {
  const std::string path = WriteTemp(Scenario("pci", "family='newer'\n"));
  void* lib = Load("libCH365DLL.so", path);
  if (!lib) {
    state.SkipWithError("libCH365DLL.so not found beside the benchmark");
    return;
  }
  auto open = reinterpret_cast<decltype(&CH365mOpenDevice)>(dlsym(lib, "CH365mOpenDevice"));
  auto set_a15 = reinterpret_cast<decltype(&CH365mSetA15_A8)>(dlsym(lib, "CH365mSetA15_A8"));
  auto set_routine = reinterpret_cast<decltype(&CH365mSetIntRoutine)>(dlsym(lib, "CH365mSetIntRoutine"));
  g_access = reinterpret_cast<decltype(&CH365mAccessBlock)>(dlsym(lib, "CH365mAccessBlock"));
  for (uint32_t i = 0; i < 16; ++i) open(i, 1, 1);
  for (uint32_t i = 0; i < 16; ++i) set_a15(i, 0x40);
  HookAll(set_routine, std::make_integer_sequence<uint32_t, 16>());
  double cpu = 0, wall = 0;
  uint64_t blocks = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settle
    const double c0 = CpuSeconds();
    const uint64_t b0 = g_blocks;
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - c0;
    blocks += g_blocks - b0;
  }
  for (uint32_t i = 0; i < 16; ++i) set_routine(i, nullptr);
  dlclose(lib);
  std::remove(path.c_str());
  state.counters["cpu_pct_of_one_core"] = 100.0 * cpu / wall;
  state.counters["blocks_per_s"] = blocks / wall;
}
BENCHMARK(BM_SimPci16x16RealTime)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- USB: 16 cards of 16 lines, records to the routine, blocks read out ----
std::atomic<uint64_t> g_records{0};
void UsbRoutine(const uint8_t*) { ++g_records; }

void BM_SimUsb16x16RealTime(benchmark::State& state) {
  const std::string path = WriteTemp(Scenario("usb", ""));
  void* lib = Load("libCH375DLL.so", path);
  if (!lib) {
    state.SkipWithError("libCH375DLL.so not found beside the benchmark");
    return;
  }
  auto open = reinterpret_cast<decltype(&CH375OpenDevice)>(dlsym(lib, "CH375OpenDevice"));
  auto close_dev = reinterpret_cast<decltype(&CH375CloseDevice)>(dlsym(lib, "CH375CloseDevice"));
  auto set_routine = reinterpret_cast<decltype(&CH375SetIntRoutine)>(dlsym(lib, "CH375SetIntRoutine"));
  auto upload = reinterpret_cast<decltype(&CH375SetBufUpload)>(dlsym(lib, "CH375SetBufUpload"));
  auto query = reinterpret_cast<decltype(&CH375QueryBufUpload)>(dlsym(lib, "CH375QueryBufUpload"));
  auto read = reinterpret_cast<decltype(&CH375ReadData)>(dlsym(lib, "CH375ReadData"));
  auto write_aux = reinterpret_cast<decltype(&CH375WriteAuxData)>(dlsym(lib, "CH375WriteAuxData"));
  const uint8_t start[8] = {};
  for (uint32_t i = 0; i < 16; ++i) {
    open(i);
    set_routine(i, UsbRoutine);
    upload(i, 1);
    uint32_t len = 8;
    write_aux(i, start, &len);
  }
  double cpu = 0, wall = 0;
  uint64_t bytes = 0;
  static uint8_t buf[8192];
  for (auto _ : state) {
    const double c0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    // a reader that polls every 5 ms, like the driver's
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(3)) {
      for (uint32_t i = 0; i < 16; ++i)
        if (query(i) >= 40) {
          uint32_t len = 2560;
          read(i, buf, &len);
          bytes += len;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += CpuSeconds() - c0;
  }
  for (uint32_t i = 0; i < 16; ++i) close_dev(i);
  dlclose(lib);
  std::remove(path.c_str());
  state.counters["cpu_pct_of_one_core"] = 100.0 * cpu / wall;
  state.counters["blocks_per_s"] = bytes / 2560.0 / wall;
  state.counters["records_per_s"] = g_records / wall;
}
BENCHMARK(BM_SimUsb16x16RealTime)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
