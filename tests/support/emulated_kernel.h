// Shared by the tests that run the tools with the real bridge libraries under
// an emulated kernel (umockdev): the tool's environment for the preload
// library, and what the tests read back from the tools.
#pragma once

#include <gsm.h>
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/tool_process.h"

// umockdev and GLib are not built for ThreadSanitizer: their own locking
// (between the testbed's worker thread and the test's thread) is invisible to
// it. Reports whose stacks pass through them are theirs, not this project's.
// (Weak, so that more than one file of a test may include this; kept, so that
// the sanitizer finds it.)
extern "C" __attribute__((weak, used)) const char* __tsan_default_suppressions() {
  return "race:libumockdev.so\nrace:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace testsupport {

// A umockdev testbed (sysfs and /dev of its own) for the life of the object.
class Testbed {
 public:
  Testbed() : bed_(umockdev_testbed_new()) {
    if (!bed_) return;
    char* root = umockdev_testbed_get_root_dir(bed_);
    root_ = root ? root : "";
    g_free(root);
  }
  ~Testbed() {
    if (bed_) g_object_unref(bed_);
  }
  // Whether umockdev could make the testbed here; the tests that need one
  // skip with this reason when it could not.
  bool ok() const { return bed_ && !root_.empty(); }
  static constexpr char kUnusable[] = "umockdev cannot make a testbed on this machine";
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;
  UMockdevTestbed* get() const { return bed_; }
  const std::string& root() const { return root_; }

 private:
  UMockdevTestbed* bed_;
  std::string root_;
};

// What a tool needs to run under the testbed at `umockdev_dir`. A sanitizer
// runtime in the tool would refuse to start after the preload library.
inline std::map<std::string, std::string> EmulatedKernelEnv(const std::string& umockdev_dir) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {
      {"LD_PRELOAD", "libumockdev-preload.so.0"},
      {"UMOCKDEV_DIR", umockdev_dir},
      {"ASAN_OPTIONS", std::string(asan && *asan ? std::string(asan) + ":" : "") +
                           "verify_asan_link_order=0"},
  };
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The eight values after `label` in the first line that has it (empty when
// there is none).
inline std::vector<float> EightValuesAfter(const std::string& out, const std::string& label) {
  std::vector<float> v(8, -1.0f);
  const size_t p = out.find(label);
  if (p == std::string::npos) return {};
  std::sscanf(out.c_str() + p + label.size(), "%f,  %f,  %f,  %f,  %f,  %f,  %f,  %f", &v[0], &v[1],
              &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
  return v;
}

// Power of `hz` in 160 samples at 8 kHz (Goertzel).
inline double PowerAt(const int16_t* x, double hz) {
  const double c = 2.0 * std::cos(2.0 * M_PI * hz / 8000.0);
  double s1 = 0, s2 = 0;
  for (int n = 0; n < 160; ++n) {
    const double s0 = x[n] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct ToneCount {
  int frames = 0;  // decoded frames after the codec settled
  int toned = 0;   // of them, frames where `hz` is strong and `other_hz` far weaker
  bool decoded = true;
};

// Decodes a record file (34-byte records, GSM frame first) and counts the
// frames that carry `hz` rather than `other_hz`.
inline ToneCount CountToneFrames(const std::string& file, double hz, double other_hz) {
  ToneCount c;
  gsm dec = gsm_create();
  for (size_t r = 0; r + 34 <= file.size(); r += 34) {
    int16_t pcm[160];
    if (gsm_decode(dec, reinterpret_cast<gsm_byte*>(const_cast<char*>(file.data() + r)), pcm) != 0)
      c.decoded = false;
    if (r < 10 * 34) continue;  // the codec settles
    ++c.frames;
    const double p = PowerAt(pcm, hz);
    if (p > 50.0 * PowerAt(pcm, other_hz) && p > 1e9) ++c.toned;
  }
  gsm_destroy(dec);
  return c;
}

// Lines 0 and 1 of a card, off-hook, hearing 700 Hz and 1800 Hz: a block
// decoded into the wrong lines puts the other tone into channel 0's record.
inline constexpr char kTwoToneLines[] = R"(
[[card.line]]
index = 0
state = "off_hook"
[[card.line.event]]
at_ms = 0
kind = "tone"
frequency = 700
level_dbm0 = -10
duration_ms = 60000
[[card.line]]
index = 1
state = "off_hook"
[[card.line.event]]
at_ms = 0
kind = "tone"
frequency = 1800
level_dbm0 = -10
duration_ms = 60000
)";

// cidcapture in `dir` with `env`: the first key, about a second of recording of
// channel 0, the second key. The record file it wrote; `*log` gets what the
// tool printed (both streams) when it did not run through.
inline std::string RecordChannelZero(const std::map<std::string, std::string>& env,
                                     const std::string& dir, std::string* log) {
  e2e::ToolProcess tool;
  const bool ran = tool.Start("cidcapture", env, dir) && tool.WaitFor("1.gsm发送给厂家!", 30) &&
                   (tool.SendKey(), tool.WaitFor("\n.", 5)) &&
                   (tool.Collect(1.0), tool.SendKey(), tool.WaitExit(20) == 0);
  *log = ran ? "" : tool.output() + tool.errors();
  return ran ? ReadWholeFile(dir + "/1.gsm") : "";
}

// The record file of channel 0 carries line 0's tone (kTwoToneLines), 50
// records a second.
inline void ExpectToneOfLineZero(const std::string& file) {
  ASSERT_EQ(file.size() % 34, 0u);
  ASSERT_GE(file.size() / 34, 25u) << "about 50 records a second";
  const ToneCount t = CountToneFrames(file, 700, 1800);
  EXPECT_TRUE(t.decoded);
  EXPECT_GT(t.frames, 0);
  EXPECT_GE(t.toned, t.frames * 9 / 10) << t.toned << " of " << t.frames << " frames carry line 0's tone";
}

}  // namespace testsupport
