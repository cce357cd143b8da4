// Helpers of the end-to-end fault tests: a session on a simulated scenario in
// a child process, block-count tracking, bracketed record files and digit
// read-outs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cardcore/cardcore.h"
#include "core/state/driver_state.h"

namespace faults {

using Clock = std::chrono::steady_clock;
using cardcore::g_driver;

// The simulator reads its scenario once per process and its clock starts at
// the first device open, so every case runs in a child of its own. The
// child's failures are printed as they happen; its exit code carries them.
inline void RunInChild(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the case's process died (signal " << WTERMSIG(status) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the case failed; its messages are above";
}

// A working folder with the scenario, set up as the only configuration the
// driver sees (no CARD_CFG.TXT, no sound device, the simulated libraries).
class Folder {
 public:
  Folder() {
    char tmpl[] = "/tmp/cardcore_fault_XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~Folder() {
    if (!path_.empty()) std::system(("rm -rf " + path_).c_str());
  }
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  // Writes the scenario and points the simulator and the driver at it.
  void UseScenario(const std::string& toml) const {
    const std::string file = File("scenario.toml");
    std::ofstream(file) << toml;
    setenv("CARDCORE_SIM", file.c_str(), 1);
    setenv("CARDCORE_CH365_LIB", CARDCORE_BIN_DIR "/libCH365DLL.so", 1);
    setenv("CARDCORE_CH375_LIB", CARDCORE_BIN_DIR "/libCH375DLL.so", 1);
    setenv("CARDCORE_AUDIO", "none", 1);
    if (chdir(path_.c_str()) != 0) ADD_FAILURE() << "cannot enter " << path_;
    if (!std::freopen("/dev/null", "r", stdin)) ADD_FAILURE() << "no /dev/null";
  }

 private:
  std::string path_;
};

inline long FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline uint32_t Blocks(uint32_t card) { return g_driver.card_table[card].block_count.load(); }

// Samples every card's block count every few milliseconds over a run.
// Blocks a card may be off its pace at one sample. The sampling thread can
// itself wake a few milliseconds late; sanitized builds, slower to schedule,
// get more room (the normal build keeps the tight bound).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr double kPaceSlack = 3.0;
#else
inline constexpr double kPaceSlack = 1.0;
#endif

struct BlockTrace {
  struct Sample {
    double t;
    std::vector<uint32_t> count;
  };
  std::vector<Sample> samples;

  void Run(uint32_t cards, double seconds, const std::function<void(double)>& each = {}) {
    const auto t0 = Clock::now();
    for (;;) {
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      Sample s{t, {}};
      for (uint32_t k = 0; k < cards; ++k) s.count.push_back(Blocks(k));
      samples.push_back(std::move(s));
      if (each) each(t);
      if (t >= seconds) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Largest |blocks - elapsed x 50| of card k over the run, from the first sample.
  double WorstDeviation(uint32_t k, double speed = 1.0) const {
    double worst = 0;
    for (const Sample& s : samples) {
      const double want = (s.t - samples.front().t) * 50.0 * speed;
      const double got = double(s.count[k]) - double(samples.front().count[k]);
      worst = std::max(worst, std::fabs(got - std::round(want)));
    }
    return worst;
  }
  // Longest time card k's count stood still, in ms.
  double LongestSilenceMs(uint32_t k) const {
    double longest = 0, since = samples.front().t;
    uint32_t last = samples.front().count[k];
    for (const Sample& s : samples) {
      if (s.count[k] != last) {
        longest = std::max(longest, (s.t - since) * 1000.0);
        last = s.count[k];
        since = s.t;
      }
    }
    return std::max(longest, (samples.back().t - since) * 1000.0);
  }
  // Blocks card k serviced over the last `seconds` of the run.
  uint32_t BlocksInLast(uint32_t k, double seconds) const {
    const double from = samples.back().t - seconds;
    for (const Sample& s : samples) {
      if (s.t >= from) return samples.back().count[k] - s.count[k];
    }
    return 0;
  }
};

// A record file whose open and close are bracketed by its card's block count:
// it must hold one record per block serviced in between, give or take the
// block being serviced at either end.
struct Recording {
  uint32_t channel = 0, card = 0;
  std::string path;
  uint32_t open_lo = 0, open_hi = 0, close_lo = 0, close_hi = 0;

  bool Open() {
    open_lo = Blocks(card);
    const int ok = OpenRecordFile(channel, path.c_str());
    open_hi = Blocks(card);
    return ok == 1;
  }
  void Close() {
    close_lo = Blocks(card);
    CloseRecordFile(channel);
    close_hi = Blocks(card);
  }
  // Frames the file must hold; empty when the size is consistent.
  std::string Check() const {
    const long size = FileSize(path);
    const long low = long(close_lo) - long(open_hi) - 1, high = long(close_hi) - long(open_lo) + 1;
    if (size < 0) return path + ": missing";
    if (size % 34 != 0 || size / 34 < low || size / 34 > high) {
      return path + ": " + std::to_string(size) + " bytes, expected 34 x " + std::to_string(low) + ".." +
             std::to_string(high) + " records";
    }
    return "";
  }
};

// Records one channel of one card for `seconds` while tracing that card's
// block count, then ends the session; the caller checks file and trace.
struct SingleChannelRun {
  Recording rec;
  BlockTrace trace;
};
inline SingleChannelRun RecordOneChannelThenEnd(const Folder& folder, uint32_t channel, uint32_t card,
                                                double seconds) {
  SingleChannelRun run;
  run.rec = Recording{channel, card, folder.File("ch" + std::to_string(channel) + ".gsm")};
  EXPECT_TRUE(run.rec.Open()) << run.rec.path;
  run.trace.Run(card + 1, seconds);
  run.rec.Close();
  EndCard();
  return run;
}

inline std::string Digits(uint32_t channel) {
  static const char keys[] = "0123456789ABCD*#";
  uint8_t codes[512];
  const uint32_t n = GetDtmfDigits(channel, codes, sizeof codes);
  std::string s;
  for (uint32_t i = 0; i < n; ++i) s += codes[i] < 16 ? keys[codes[i]] : '?';
  return s;
}

}  // namespace faults
