// Scenario loading: the one-hour soak scenario of 16 PCI cards x 16 lines (a
// call every 9 s on every line: 102,400 calls, each with ringing, FSK
// caller-ID and eight DTMF digits), read and checked by the simulator's
// scenario reader. Reports the time to load it and the memory the loading
// process took at its peak (a fresh child process loads it; its peak
// resident size less what it held before).
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/sim/scenario.h"
#include "reliability/soak_scenario.h"

namespace {

long StatusKb(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string k = key;
  while (std::getline(f, line))
    if (line.compare(0, k.size(), k) == 0) return std::strtol(line.c_str() + k.size() + 1, nullptr, 10);
  return -1;
}

struct LoadFigures {
  double seconds = -1;
  long peak_growth_kb = -1;
  bool ok = false;
};

LoadFigures LoadInChild(const std::string& path) {
  int p[2];
  LoadFigures r;
  if (pipe(p) != 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    LoadFigures c;
    const long before = StatusKb("VmRSS:");
    plat::sim::Scenario sc;
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    c.ok = plat::sim::LoadScenario(path, &sc, &error);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.peak_growth_kb = StatusKb("VmHWM:") - before;
    if (!c.ok) std::fprintf(stderr, "%s\n", error.c_str());
    (void)!write(p[1], &c, sizeof c);
    _exit(0);
  }
  close(p[1]);
  if (read(p[0], &r, sizeof r) != sizeof r) r = LoadFigures{};
  close(p[0]);
  waitpid(child, nullptr, 0);
  return r;
}

void BM_LoadSoakScenarioPci16x16OneHour(benchmark::State& state) {
  char path[] = "/tmp/cardcore_scenario_bench_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("no temporary file");
    return;
  }
  close(fd);
  soak::ScenarioShape shape;
  shape.seconds = 3600;
  soak::WriteScenario(shape, path);
  std::ifstream f(path, std::ios::ate | std::ios::binary);
  const double file_mb = double(f.tellg()) / 1e6;
  LoadFigures last;
  double total = 0;
  for (auto _ : state) {
    last = LoadInChild(path);
    if (!last.ok) break;
    total += last.seconds;
  }
  std::remove(path);
  if (!last.ok) {
    state.SkipWithError("the scenario did not load");
    return;
  }
  state.counters["load_s"] = total / static_cast<double>(state.iterations());
  state.counters["peak_mb"] = double(last.peak_growth_kb) / 1024.0;
  state.counters["file_mb"] = file_mb;
}
BENCHMARK(BM_LoadSoakScenarioPci16x16OneHour)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
